// The build-information record embedded in the executable, and the reader that finds records in
// files and memory images by their marker.
#include "board/build_info.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef KX_BUILD_VERSION
#define KX_BUILD_VERSION "*"
#endif
#ifndef KX_BUILD_NUMBER
#define KX_BUILD_NUMBER "*"
#endif
#ifndef KX_BUILD_DATE
#define KX_BUILD_DATE "*"
#endif
#ifndef KX_BUILD_HOST
#define KX_BUILD_HOST "*"
#endif

namespace {

constexpr int FIELD_OFFSET[6] = {0, 52, 64, 72, 96, 128};
constexpr int FIELD_WIDTH[6] = {52, 12, 8, 24, 32, 12};

struct Record {
    char bytes[BUILD_RECORD_SIZE];
};

// Copies text into the record, cut so that a NUL always ends it within width.
constexpr void put(Record& r, int at, const char* text, int width)
{
    for (int i = 0; i < width - 1 && text[i]; ++i)
        r.bytes[at + i] = text[i];
}

constexpr Record make_record()
{
    Record r {};
    for (int i = 0; i < BUILD_MARKER_SIZE; ++i)
        r.bytes[i] = "42953E3E-6FC6-49b5-9964-F6F2B49774D5"[i];
    put(r, 36, "256   48", 9);
    const char* const values[6] = {
        "qelwren", KX_BUILD_VERSION, KX_BUILD_NUMBER, KX_BUILD_DATE, KX_BUILD_HOST, KX_BUILD_VERSION};
    for (int f = 0; f < 6; ++f)
        put(r, BUILD_FIELDS_OFFSET + FIELD_OFFSET[f], values[f], FIELD_WIDTH[f]);
    return r;
}

// The record lives once in the read-only data; the marker text exists nowhere else in the program,
// so a search of the executable finds this record first.
__attribute__((used)) const Record own_record = make_record();

const char* field_text(const char* fields, unsigned index)
{
    if (!fields || index >= 6)
        return "Unknown";
    const char* text = fields + FIELD_OFFSET[index];
    return text[0] == '*' ? "Unknown" : text;
}

const char* marker() { return own_record.bytes; }

}  // namespace

const char* build_record() { return own_record.bytes; }

const char* get_build_product() { return field_text(own_record.bytes + BUILD_FIELDS_OFFSET, 0); }
const char* get_build_version() { return field_text(own_record.bytes + BUILD_FIELDS_OFFSET, 1); }
const char* get_build_version2() { return field_text(own_record.bytes + BUILD_FIELDS_OFFSET, 5); }
const char* get_build_number() { return field_text(own_record.bytes + BUILD_FIELDS_OFFSET, 2); }
const char* get_build_date() { return field_text(own_record.bytes + BUILD_FIELDS_OFFSET, 3); }
const char* get_build_host() { return field_text(own_record.bytes + BUILD_FIELDS_OFFSET, 4); }

int find_build_marker(const char* buffer, int length, const char* mark, int marker_length)
{
    if (!buffer || !mark || length < 1 || marker_length < 1)
        return -1;
    for (int i = 0; i + marker_length <= length; ++i)
        if (memcmp(buffer + i, mark, size_t(marker_length)) == 0)
            return i;
    return -1;
}

BuildInfo* make_build_info(const char* record, const char* source)
{
    if (!record || !source)
        return nullptr;
    BuildInfo* info = static_cast<BuildInfo*>(calloc(1, sizeof(BuildInfo)));
    if (!info)
        return nullptr;
    snprintf(info->source, sizeof info->source, "%s", source);
    info->fields = static_cast<char*>(malloc(BUILD_FIELDS_SIZE));
    if (!info->fields) {
        free(info);
        return nullptr;
    }
    memcpy(info->fields, record + BUILD_FIELDS_OFFSET, BUILD_FIELDS_SIZE);
    // A field that fills its whole width loses its last character to the terminator.
    for (int f = 0; f < 6; ++f)
        info->fields[FIELD_OFFSET[f] + FIELD_WIDTH[f] - 1] = '\0';
    return info;
}

BuildInfo* find_build_info_in_memory(const char* buffer, int length)
{
    const int at = find_build_marker(buffer, length, marker(), BUILD_MARKER_SIZE);
    if (at < 0 || length - at < BUILD_RECORD_SIZE)
        return nullptr;
    return make_build_info(buffer + at, "memory");
}

BuildInfo* find_build_info(const char* path)
{
    if (!path)
        return nullptr;
    FILE* f = fopen(path, "rb");
    if (!f)
        return nullptr;
    constexpr int CHUNK = 16384;
    char* buffer = static_cast<char*>(malloc(CHUNK));
    if (!buffer) {
        fclose(f);
        return nullptr;
    }
    BuildInfo* result = nullptr;
    while (!feof(f)) {
        const int got = int(fread(buffer, 1, CHUNK, f));
        if (ferror(f) || got < BUILD_RECORD_SIZE)
            break;
        const int at = find_build_marker(buffer, got, marker(), BUILD_MARKER_SIZE);
        if (at >= 0) {
            if (got - at >= BUILD_RECORD_SIZE) {
                result = make_build_info(buffer + at, path);
            } else if (fseek(f, -long(got - at), SEEK_CUR) == 0 &&
                fread(buffer, 1, BUILD_RECORD_SIZE, f) == size_t(BUILD_RECORD_SIZE) &&
                memcmp(buffer, marker(), BUILD_MARKER_SIZE) == 0) {
                result = make_build_info(buffer, path);
            }
            break;
        }
        // A marker cut by the end of this read is seen whole by the next one.
        if (feof(f) || fseek(f, -BUILD_MARKER_SIZE, SEEK_CUR) != 0)
            break;
    }
    free(buffer);
    fclose(f);
    return result;
}

const char* build_info_field(const BuildInfo* info, unsigned int index)
{
    return field_text(info ? info->fields : nullptr, index);
}
const char* build_info_product(const BuildInfo* info) { return build_info_field(info, 0); }
const char* build_info_version(const BuildInfo* info) { return build_info_field(info, 1); }
const char* build_info_version2(const BuildInfo* info) { return build_info_field(info, 5); }
const char* build_info_number(const BuildInfo* info) { return build_info_field(info, 2); }
const char* build_info_date(const BuildInfo* info) { return build_info_field(info, 3); }
const char* build_info_host(const BuildInfo* info) { return build_info_field(info, 4); }

void free_build_info(BuildInfo* info)
{
    if (info) {
        free(info->fields);
        free(info);
    }
}
