// The check that the program's data folder can be used before anything is written there.
#pragma once

#include <string>

// The status the program ends with when its data folder cannot be used (./run passes it on).
constexpr int kDataFolderUnusableStatus = 73;

// Empty when the folder is one of this user's, that nobody else may write to, and a file can be written
// there (a small one of this process's, written by temporary file and rename, then removed); else what is wrong with
// it, in words ("is read-only (Read-only file system)", "is full (No space left on device)", ...).
std::string data_folder_fault(const std::string& folder);
