// The debug manager: registered groups, saved settings, the output device, trace lines and hex dumps.
#include "hxl/hxl_debug_manager.h"

#include <cctype>
#include <cstring>
#include <ctime>
#include <new>

#include "hxl/hxl_assert.h"
#include "hxl/hxl_format.h"
#include "hxl/hxl_ini.h"
#include "hxl/hxl_os.h"
#include "hxl/hxl_uninitialized.h"
#include "hxl/hxl_time_zone.h"

HXL_Debug_Manager* HXL_Debug_Manager::instance_ = nullptr;
HXL_Debug_Manager::Device_Factory HXL_Debug_Manager::factory_ = nullptr;

namespace {

alignas(HXL_Debug_Manager) unsigned char manager_storage[sizeof(HXL_Debug_Manager)];

const char* const month_names[12] = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Appends hxl_snprintf output at pos, keeping pos inside the buffer.
void append_format(char* buffer, unsigned size, unsigned& pos, const char* format, ...)
{
    if (pos + 1 >= size)
        return;
    va_list args;
    va_start(args, format);
    unsigned n = hxl_vsnprintf(buffer + pos, size - pos, format, args);
    va_end(args);
    pos += n < size - pos ? n : size - pos - 1;
}

// Takes the device for one line or dump and gives it back, also when an exception passes.
class Device_Lock {
public:
    Device_Lock(HXL_Debug_Device* device, int level)
        : device_(device)
    {
        device_->lock(level);
    }
    ~Device_Lock() { device_->unlock(); }
    Device_Lock(const Device_Lock&) = delete;
    Device_Lock& operator=(const Device_Lock&) = delete;

private:
    HXL_Debug_Device* device_;
};

}  // namespace

bool hxl_debug_value_is_one(const HXL_String_List& values, const char* key)
{
    HXL_String value = values.value_of(key);
    value.trim();
    return value == "1";
}

void hxl_debug_read_section(FILE* file, const char* section, HXL_String_List& values)
{
    char buffer[512];
    size_t n = ini_read_section(file, section, buffer, sizeof(buffer));
    values.assign_multi_string(buffer, n + 1);
}

void HXL_Debug_Manager::start() { ::new (static_cast<void*>(manager_storage)) HXL_Debug_Manager(); }

void HXL_Debug_Manager::stop()
{
    HXL_ASSERT(instance_);
    instance_->~HXL_Debug_Manager();
}

HXL_Debug_Manager* HXL_Debug_Manager::instance()
{
    HXL_ASSERT(instance_);
    return instance_;
}

void HXL_Debug_Manager::set_device_factory(Device_Factory factory) { factory_ = factory; }

bool HXL_Debug_Manager::is_standard_device(const char* name)
{
    return std::strcmp(name, "os_debug") == 0 || std::strcmp(name, "stdout") == 0 || std::strcmp(name, "stderr") == 0;
}

HXL_Debug_Manager::HXL_Debug_Manager()
    : device_(nullptr)
    , global_time_(false)
    , start_time_(HXL_OS::current_time_ms())
    , entries_(16, true)
    , groups_(16, false)
{
    HXL_ASSERT(!instance_);
    instance_ = this;
    load(nullptr);
}

HXL_Debug_Manager::~HXL_Debug_Manager()
{
    HXL_ASSERT(instance_);
    if (groups_.size())
        hxl_eprintf("HXL_Debug_Manager, groups_ is not empty, %u\n", groups_.size());
    instance_ = nullptr;
    delete device_;
    device_ = nullptr;
    hxl_eprintf("HXL_Debug_Manager has been shut down\n");
}

HXL_Debug_Device* HXL_Debug_Manager::create_device(const char* name)
{
    const char* n = name ? name : "";
    HXL_Debug_Device* device = factory_ ? factory_(n) : nullptr;
    if (!device) {
        if (std::strcmp(n, "os_debug") == 0)
            device = new HXL_OS_Debug_Device();
        else if (std::strcmp(n, "stdout") == 0)
            device = new HXL_File_Debug_Device(stdout);
        else if (std::strcmp(n, "stderr") == 0)
            device = new HXL_File_Debug_Device(stderr);
        else
            device = new HXL_File_Debug_Device(n);
    }
    device_name_ = n;
    return device;
}

void HXL_Debug_Manager::read_manager_section(FILE* file)
{
    HXL_String_List values;
    hxl_debug_read_section(file, "Debug_Manager", values);
    if (!values.size())
        return;
    global_time_ = hxl_debug_value_is_one(values, "global_time");
    device_ = create_device(values.value_of("log_device"));
    HXL_ASSERT(device_);
    device_->enable(hxl_debug_value_is_one(values, "enabled"));
}

void HXL_Debug_Manager::load(const char* file_name)
{
    HXL_String path(file_name);
    if (!file_name) {
        path = HXL_OS::exe_path();
        path += ".ini";
    }
    FILE* file = std::fopen(path.c_str(), "re");
    if (!file) {
        hxl_eprintf("HXL_Debug_Manager, '%s' is not found\n", path.c_str());
    } else {
        char names_buffer[1024];
        size_t n = ini_get_section_names(file, names_buffer, sizeof(names_buffer));
        if (n == 0) {
            hxl_eprintf("HXL_Debug_Manager, '%s' is empty\n", path.c_str());
        } else {
            HXL_String_List names;
            names.assign_multi_string(names_buffer, n + 1);
            for (unsigned i = 0; i < names.size(); ++i) {
                std::rewind(file);
                if (names[i] == "Debug_Manager") {
                    if (!device_)
                        read_manager_section(file);
                    continue;
                }
                HXL_Debug_Settings_Entry* entry = new HXL_Debug_Settings_Entry;
                entry->name = names[i];
                if (entry->settings.read(file, names[i].c_str()))
                    entries_.push_back(entry);
                else
                    delete entry;
            }
            hxl_eprintf("HXL_Debug_Manager, '%s', %d section(s) read\n", path.c_str(), int(entries_.size()));
        }
        std::fclose(file);
    }
    if (!device_) {
        device_ = create_device("os_debug");
        HXL_ASSERT(device_);
    }
}

HXL_Debug_Settings_Entry* HXL_Debug_Manager::find_entry(const char* name)
{
    for (unsigned i = 0; i < entries_.size(); ++i) {
        if (entries_[i]->name == name)
            return entries_[i];
    }
    return nullptr;
}

HXL_Debug_Group* HXL_Debug_Manager::find_group(const char* name)
{
    for (unsigned i = 0; i < groups_.size(); ++i) {
        if (std::strcmp(groups_[i]->name(), name) == 0)
            return groups_[i];
    }
    return nullptr;
}

void HXL_Debug_Manager::remove_entry(HXL_Debug_Settings_Entry* entry)
{
    entries_.remove(entry);
    entries_.compact();
}

void HXL_Debug_Manager::register_group(HXL_Debug_Group* group)
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    if (HXL_Debug_Settings_Entry* entry = find_entry(group->name())) {
        group->settings() = entry->settings;
        remove_entry(entry);
    }
    groups_.push_back(group);
}

void HXL_Debug_Manager::unregister_group(HXL_Debug_Group* group)
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    groups_.remove(group);
    groups_.compact();
}

void HXL_Debug_Manager::apply_saved_settings()
{
    for (unsigned i = 0; i < groups_.size(); ++i) {
        if (HXL_Debug_Settings_Entry* entry = find_entry(groups_[i]->name())) {
            groups_[i]->settings() = entry->settings;
            remove_entry(entry);
        }
    }
}

void HXL_Debug_Manager::get_group_names(HXL_String_List& names)
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    names.clear();
    for (unsigned i = 0; i < entries_.size(); ++i)
        names.push_back(entries_[i]->name);
    for (unsigned i = 0; i < groups_.size(); ++i)
        names.push_back(groups_[i]->name());
}

bool HXL_Debug_Manager::get_settings(const char* name, HXL_Debug_Group_Settings& settings)
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    if (HXL_Debug_Group* group = find_group(name)) {
        settings = group->settings();
        return true;
    }
    if (HXL_Debug_Settings_Entry* entry = find_entry(name)) {
        settings = entry->settings;
        return true;
    }
    return false;
}

bool HXL_Debug_Manager::set_settings(const char* name, const HXL_Debug_Group_Settings& settings, bool create)
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    if (HXL_Debug_Group* group = find_group(name)) {
        group->settings() = settings;
        return true;
    }
    if (HXL_Debug_Settings_Entry* entry = find_entry(name)) {
        entry->settings = settings;
        return true;
    }
    if (!create)
        return false;
    HXL_Debug_Settings_Entry* entry = new HXL_Debug_Settings_Entry;
    entry->name = name;
    entry->settings = settings;
    entries_.push_back(entry);
    return true;
}

namespace {

void save_settings(FILE* file, const char* name, const HXL_Debug_Group_Settings& s)
{
    hxl_fprintf(file,
        "[%s]\nenabled = %d\nmax_level = %d\nprint_tid = %d\nprint_tname = %d\nprint_gname = %d\n"
        "print_ms_time = %d\nprint_time = %d\nprint_level = %d\n\n",
        name, s.enabled ? 1 : 0, s.max_level, (s.flags & HXL_DF_TID) ? 1 : 0, (s.flags & HXL_DF_TNAME) ? 1 : 0,
        (s.flags & HXL_DF_GNAME) ? 1 : 0, (s.flags & HXL_DF_MS_TIME) ? 1 : 0, (s.flags & HXL_DF_TIME) ? 1 : 0,
        (s.flags & HXL_DF_LEVEL) ? 1 : 0);
}

}  // namespace

void HXL_Debug_Manager::save(FILE* file)
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    hxl_fprintf(file, "[Debug_Manager]\nenabled = %d\nlog_device = %s\nglobal_time = %d\n\n",
        device_ && device_->enabled() ? 1 : 0, device_name_.c_str(), global_time_ ? 1 : 0);
    for (unsigned i = 0; i < entries_.size(); ++i)
        save_settings(file, entries_[i]->name.c_str(), entries_[i]->settings);
    for (unsigned i = 0; i < groups_.size(); ++i)
        save_settings(file, groups_[i]->name(), groups_[i]->settings());
}

void HXL_Debug_Manager::reload(const char* file_name)
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    entries_.clear();
    delete device_;
    device_ = nullptr;
    load(file_name);
    apply_saved_settings();
}

bool HXL_Debug_Manager::enabled()
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    return device_ && device_->enabled();
}

void HXL_Debug_Manager::enable(bool on)
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    if (device_)
        device_->enable(on);
}

bool HXL_Debug_Manager::global_time()
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    return global_time_;
}

void HXL_Debug_Manager::set_global_time(bool on)
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    global_time_ = on;
}

HXL_String HXL_Debug_Manager::device_name()
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    return device_name_;
}

void HXL_Debug_Manager::shutdown_device()
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    if (device_)
        device_->shutdown();
}

void HXL_Debug_Manager::print_prefix(const HXL_Debug_Group* group, int level, char* buffer, unsigned size)
{
    unsigned flags = group->settings().flags;
    unsigned pos = 0;
    buffer[0] = '\0';
    unsigned tid = unsigned(HXL_OS::current_thread_id());
    if ((flags & HXL_DF_TNAME) && (flags & HXL_DF_TID))
        append_format(buffer, size, pos, "{%s, 0x%03x} ", HXL_OS::current_thread_name(), tid);
    else if (flags & HXL_DF_TNAME)
        append_format(buffer, size, pos, "{%s} ", HXL_OS::current_thread_name());
    else if (flags & HXL_DF_TID)
        append_format(buffer, size, pos, "{0x%03x} ", tid);

    if (flags & HXL_DF_MS_TIME) {
        unsigned t = HXL_OS::current_time_ms();
        if (!global_time_)
            t -= start_time_;
        append_format(buffer, size, pos, "[%u.%03u] ", t / 1000, t % 1000);
    } else if (flags & HXL_DF_TIME) {
        timespec now;
        ::clock_gettime(CLOCK_REALTIME, &now);
        tm local;
        hxl_localtime(now.tv_sec, &local);
        HXL_ASSERT(local.tm_mon >= 0 && local.tm_mon < 12);
        append_format(buffer, size, pos, "[%s %02d %02d:%02d:%02d.%03d] ", month_names[local.tm_mon], local.tm_mday,
            local.tm_hour, local.tm_min, local.tm_sec, int(now.tv_nsec / 1000000));
    }
    if (flags & HXL_DF_LEVEL)
        append_format(buffer, size, pos, "%d ", level);
    if (flags & HXL_DF_GNAME)
        append_format(buffer, size, pos, "[%s] ", group->name());
}

HXL_String HXL_Debug_Manager::line_prefix(const HXL_Debug_Group* group, int level)
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    char prefix[100];
    print_prefix(group, level, prefix, sizeof(prefix));
    return HXL_String(prefix);
}

void HXL_Debug_Manager::print(const HXL_Debug_Group* group, int level, const char* format, va_list args)
{
    dump(group, level, nullptr, 0, format, args);
}

void HXL_Debug_Manager::dump(
    const HXL_Debug_Group* group, int level, const void* data, unsigned size, const char* format, va_list args)
{
    static const char hex[] = "0123456789ABCDEF";
    HXL_Guard<HXL_Mutex> guard(mutex_);
    if (!device_ || !device_->enabled())
        return;
    Device_Lock lock(device_, level);
    char prefix[100];
    print_prefix(group, level, prefix, sizeof(prefix));
    device_->printf("%s", prefix);
    device_->vprintf(format, args);

    // The rows of the dump; a line without data has none.
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (unsigned offset = 0; offset < size; offset += 16) {
        unsigned n = size - offset < 16 ? size - offset : 16;
        // Offsets of 65536 and above widen the offset column; 96 bytes hold the widest row.
        char row[96];
        unsigned pos = 0;
        append_format(row, sizeof(row), pos, "   %04X: ", offset);
        for (unsigned i = 0; i < n; ++i) {
            row[pos++] = hex[bytes[offset + i] >> 4];
            row[pos++] = hex[bytes[offset + i] & 0x0F];
            row[pos++] = i == 7 ? '-' : ' ';
        }
        for (unsigned i = 0; i < (16 - n) * 3 + 2; ++i)
            row[pos++] = ' ';
        for (unsigned i = 0; i < n; ++i)
            row[pos++] = std::isprint(bytes[offset + i]) ? char(bytes[offset + i]) : '.';
        row[pos++] = '\n';
        row[pos] = '\0';
        device_->printf("%s", row);
    }
}
