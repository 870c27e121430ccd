// The program's private data folder and the safe ways to write and read files in it.
#pragma once

#include <cstdint>
#include <string>

// Folder for everything the program writes (stores, resolver file, logs); "data" by default.
// A setting: set before the subsystems that write there start.
void hxl_set_data_folder(const char* path);
std::string hxl_data_folder();
// The data folder's file of that name ("<folder>/<name>").
std::string hxl_data_file(const char* name);

// Makes the folder ready for private files: created with mode 0700 when missing, and refused
// (false) unless it is a folder owned by this process's user that nobody else may write to.
bool hxl_private_folder(const char* path);

// Replaces path with length bytes of data through temp_path: written (mode 0600, O_NOFOLLOW),
// synced and renamed over path, the folder synced after. 0, or the errno of the failed step
// whose name goes to *failed_step ("open", "fchmod", "write", "fsync", "close", "rename").
int hxl_replace_file(
    const char* path, const char* temp_path, const void* data, uint32_t length, const char** failed_step = nullptr);

// Opens an existing regular file for reading when it is owned by this process's user and not a
// symbolic link; -1 otherwise (errno EPERM for a foreign owner).
int hxl_open_own_file(const char* path);
