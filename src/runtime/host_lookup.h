// Name-server lookups that a shutdown never waits out: the system's resolver runs on a thread of its own per
// lookup, and the caller's wait ends at its answer or at the stop.
#pragma once

#include <netinet/in.h>

#include <functional>
#include <string>
#include <vector>

namespace KX {

// The IPv4 addresses of the host (getaddrinfo, network order), none when it has none or the lookups were
// stopped. The resolver's call runs on a thread "HostLookup" that holds nothing but its own state: the
// caller returns as soon as StopHostLookups is called, and the thread ends when the resolver answers.
std::vector<in_addr_t> LookupHost(const std::string& host);

// Runs one lookup of the resolver on a thread of that name and waits for its end: true once it ended;
// false at once when StopHostLookups comes first (or came before: the work is not run). The work then goes
// on alone until the resolver gives up, so it holds nothing but what it captured (shared state, copies).
bool RunLookup(const char* name, const std::function<void()>& work);

// At shutdown, before the threads that may wait on a lookup are joined: every waiting lookup returns at
// once with nothing, and later ones fail without asking.
void StopHostLookups();
// Lookups are answered again (a process that starts its services anew: the tests).
void AllowHostLookups();

// Replaces the system's resolver call (null: getaddrinfo); for tests of a lookup that hangs.
using SystemLookup = std::vector<in_addr_t> (*)(const std::string& host);
void SetSystemLookup(SystemLookup lookup);

}  // namespace KX
