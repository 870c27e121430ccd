// The build-information record: the program's own record and a reader of records in other images.
#pragma once

// Record layout: a 36-character marker, a header text at 36, fields from 48 (product 52 bytes,
// version 12, build number 8, build date 24, build host 32, second version 12), 256 bytes in all.
constexpr int BUILD_RECORD_SIZE = 256;
constexpr int BUILD_MARKER_SIZE = 36;
constexpr int BUILD_FIELDS_OFFSET = 48;
constexpr int BUILD_FIELDS_SIZE = 140;

// The program's own record; "Unknown" for an unset field (one starting with '*').
const char* get_build_product();
const char* get_build_version();
const char* get_build_version2();
const char* get_build_number();
const char* get_build_date();
const char* get_build_host();
// The program's own 256 record bytes, as embedded in the executable.
const char* build_record();

// A record read from a file or memory image; the caller frees it with free_build_info.
struct BuildInfo {
    char source[256];  // the file path (cut to 255 characters), or "memory"
    char* fields;  // heap copy of record bytes 48..187
};

BuildInfo* find_build_info(const char* path);
BuildInfo* find_build_info_in_memory(const char* buffer, int length);
BuildInfo* make_build_info(const char* record, const char* source);
// The text of field 0..5; "Unknown" for a higher index, an unset field or a null object. A field
// that fills its width ends there.
const char* build_info_field(const BuildInfo* info, unsigned int index);
const char* build_info_product(const BuildInfo* info);
const char* build_info_version(const BuildInfo* info);
const char* build_info_version2(const BuildInfo* info);
const char* build_info_number(const BuildInfo* info);
const char* build_info_date(const BuildInfo* info);
const char* build_info_host(const BuildInfo* info);
void free_build_info(BuildInfo* info);
// Offset of the first occurrence of the marker in the buffer, or -1.
int find_build_marker(const char* buffer, int length, const char* marker, int marker_length);
