// Merging a provisioning file into the running configuration, key by key and by provisioning level.
#pragma once

// How one provisioning file is merged.
struct provisioning_merge_options {
    // CLEAR_SETTINGS as the lookup found it: 0 keeps the user-level keys out, any other value lets them in.
    int level = 2;
};

// Applies the text of a provisioning file (length bytes; no integrity trailer needed) to the sections,
// each under its write guard. Keys the file does not give keep their settings (DTMF_PAYLOAD, which
// falls back to 101, excepted); settings DHCP supplied and keys a file may never set are left alone.
void merge_provisioning_text(const char* text, unsigned length, const provisioning_merge_options& options);
