// The debug manager: registered groups, settings read from the debug settings file, and the output device.
#pragma once

#include <cstdarg>
#include <cstdio>

#include "hxl/hxl_debug_device.h"
#include "hxl/hxl_debug_group.h"
#include "hxl/hxl_pointer_vector.h"
#include "hxl/hxl_string.h"
#include "hxl/hxl_string_list.h"
#include "hxl/hxl_sync_objects.h"

// One instance from the object manager's start to its stop. Serialises all trace output and all changes of
// groups, saved settings and the device under one recursive mutex.
class HXL_Debug_Manager {
public:
    using Device_Factory = HXL_Debug_Device* (*)(const char* name);

    static void start();
    static void stop();
    static HXL_Debug_Manager* instance();
    // Installed by main before the object manager starts; asked first whenever a device is made by name.
    static void set_device_factory(Device_Factory factory);
    static bool is_standard_device(const char* name);

    // The factory's device for the name, else "os_debug", "stdout", "stderr" or a file device.
    HXL_Debug_Device* create_device(const char* name);

    void register_group(HXL_Debug_Group* group);
    void unregister_group(HXL_Debug_Group* group);
    void get_group_names(HXL_String_List& names);
    bool get_settings(const char* name, HXL_Debug_Group_Settings& settings);
    bool set_settings(const char* name, const HXL_Debug_Group_Settings& settings, bool create);

    // Writes the settings text (the debug settings file's form).
    void save(FILE* file);
    // Drops the saved settings and the device and reads the file again (null: the executable's path + ".ini").
    void reload(const char* file_name);

    bool enabled();
    void enable(bool on);
    bool global_time();
    void set_global_time(bool on);
    unsigned start_time() const { return start_time_; }
    HXL_String device_name();
    void shutdown_device();

    // The prefix of a line of the group at the level (thread, time and group name, as its flags say).
    HXL_String line_prefix(const HXL_Debug_Group* group, int level);
    // One trace line with the group's prefix; the format carries its own newline.
    void print(const HXL_Debug_Group* group, int level, const char* format, va_list args);
    // A line like print, then the data in rows of 16 bytes; the whole dump is one locked unit.
    void dump(
        const HXL_Debug_Group* group, int level, const void* data, unsigned size, const char* format, va_list args);

private:
    HXL_Debug_Manager();
    ~HXL_Debug_Manager();
    HXL_Debug_Manager(const HXL_Debug_Manager&) = delete;
    HXL_Debug_Manager& operator=(const HXL_Debug_Manager&) = delete;

    void load(const char* file_name);
    void read_manager_section(FILE* file);
    void apply_saved_settings();
    HXL_Debug_Settings_Entry* find_entry(const char* name);
    HXL_Debug_Group* find_group(const char* name);
    void remove_entry(HXL_Debug_Settings_Entry* entry);
    void print_prefix(const HXL_Debug_Group* group, int level, char* buffer, unsigned size);

    HXL_Mutex mutex_;
    HXL_Debug_Device* device_;
    HXL_String device_name_;
    bool global_time_;
    unsigned start_time_;
    HXL_Typed_Pointer_Vector<HXL_Debug_Settings_Entry> entries_;
    HXL_Typed_Pointer_Vector<HXL_Debug_Group> groups_;

    static HXL_Debug_Manager* instance_;
    static Device_Factory factory_;
};

// Reads a section's key=value lines (at most 512 bytes of them) from the current position of a file.
void hxl_debug_read_section(FILE* file, const char* section, HXL_String_List& values);
// Whether the trimmed value of a key is exactly "1".
bool hxl_debug_value_is_one(const HXL_String_List& values, const char* key);
