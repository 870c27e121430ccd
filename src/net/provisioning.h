// Start-up provisioning: the common and the phone's own configuration file fetched by TFTP and merged into
// the running configuration, with the restart decisions that follow.
#pragma once

#include <cstdint>
#include <functional>

class TFTPClient;

// What the lookup needs of the configuration text reader and of the application object.
struct Provisioning_Hooks {
    // Merges one file's text into the sections at the provisioning level; empty (the default): the
    // configuration reader's merge (merge_provisioning_text).
    std::function<void(const char* text, unsigned length, int level)> merge;
    // Tells the application object that TFTP_SERVER_ADDR changed; empty (the default): the application
    // object installed with the configuration (KX7phone::SetTftpServerChanged).
    std::function<void(bool changed)> tftp_server_changed;
    // The server's TFTP port: 69, but in tests.
    std::uint16_t server_port = 69;
};

// Results of a lookup and of one file's merge.
enum {
    PROVISION_MERGED = 0,
    PROVISION_NOT_FOUND = 3,
    PROVISION_FAILED = 4,
    PROVISION_NO_CLIENT = 5,
};

// Fetches "<board>_common.cfg" and "<TFTP_CFG_DIR>/<MAC>.cfg" and merges them in that order. Returns the
// phone file's result (or the common file's failure, or PROVISION_NO_CLIENT).
int tftp_lookup_config(const Provisioning_Hooks& hooks);
// Fetches one file through the client and merges it at the level; PROVISION_MERGED, _NOT_FOUND or _FAILED.
int read_tftp_config(TFTPClient& client, const char* file_name, int level, const Provisioning_Hooks& hooks);
