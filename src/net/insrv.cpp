// DNS SRV lookups: the query through a resolver state of the call's own, the bounds-checked walk of the
// answer, RFC 2782 ordering, and the fallback to the service table's port. Traces go to the "dns" group.
#include "net/insrv.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "hxl/hxl_private_files.h"
#include "net/net_debug.h"
#include "net/net_setup.h"
#include "runtime/host_lookup.h"

namespace {

constexpr int answer_size = 512;
constexpr unsigned max_answers = 512;
constexpr int header_size = 12;

std::atomic<std::uint32_t> flag_word {0};

void set_source(std::uint32_t source)
{
    std::uint32_t old = flag_word.load();
    while (!flag_word.compare_exchange_weak(old, (old & ~INSRV_SOURCE_MASK) | source)) { }
}

std::uint16_t get16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// The error of an answer's header and counts, 0 when the records can be walked.
int header_error(const unsigned char* answer, int length)
{
    if (length < header_size || length > answer_size || (answer[2] & 0x02)) {
        NET_TRACE(DnsDebugGroup, 0, "res_query returned too little: %d\n", length);
        return -EMSGSIZE;
    }
    switch (answer[3] & 0x0F) {
    case 1:
        return -EFAULT;
    case 2:
        return -EAGAIN;
    case 3:
        return -ENOENT;
    case 4:
        return -ENOSYS;
    case 5:
        return -EPERM;
    default:
        break;
    }
    const unsigned answers = get16(answer + 6);
    if (answers == 0) {
        NET_TRACE(DnsDebugGroup, 0, "res_query returned no answers\n");
        return -ENOENT;
    }
    if (answers > max_answers) {
        NET_TRACE(DnsDebugGroup, 0, "res_query returned too many answers\n");
        return -ERANGE;
    }
    return 0;
}

// Walks the question and answer sections inside [answer, answer + length). SRV records of class IN are added
// to records; other records are passed over. A record whose target is not a plain name stops the walk with
// its negated errno in *target_error. Returns false when a record leaves the answer.
bool walk_answer(const unsigned char* answer, int length, std::vector<insrv_record>& records, int* target_error)
{
    const unsigned char* const end = answer + length;
    const unsigned char* p = answer + header_size;
    for (unsigned q = get16(answer + 4); q > 0; --q) {
        const int n = dn_skipname(p, end);
        if (n < 0 || end - (p + n) < 4)
            return false;
        p += n + 4;
    }
    for (unsigned a = get16(answer + 6); a > 0; --a) {
        const int n = dn_skipname(p, end);
        if (n < 0 || end - (p + n) < 10)
            return false;
        p += n;
        const std::uint16_t type = get16(p);
        const std::uint16_t klass = get16(p + 2);
        const std::uint16_t rdlength = get16(p + 8);
        const unsigned char* rdata = p + 10;
        if (end - rdata < rdlength)
            return false;
        p = rdata + rdlength;
        if (type != ns_t_srv || klass != ns_c_in)
            continue;
        const unsigned char* const rend = rdata + rdlength;
        // The target must lie whole inside the record before it is converted.
        if (rdlength < 7 || dn_skipname(rdata + 6, rend) < 0)
            return false;
        char name[NS_MAXDNAME];
        if (ns_name_ntop(rdata + 6, name, sizeof(name)) < 0) {
            const int err = errno ? errno : EMSGSIZE;
            NET_TRACE(DnsDebugGroup, 0, "problems with srvname\n");
            *target_error = -err;
            return true;
        }
        records.push_back(insrv_record {get16(rdata), get16(rdata + 2), get16(rdata + 4), name});
    }
    return true;
}

// The two records of the fallback: the domain itself, then the service's official name under it.
int fallback(
    int error, const char* service, const char* protocol, const char* domain, std::vector<insrv_record>& records)
{
    NET_TRACE(DnsDebugGroup, 1, "fallback [error=%d]\n", error);
    set_source(INSRV_FROM_FALLBACK);
    servent entry;
    servent* found = nullptr;
    char buffer[1024];
    if (getservbyname_r(service, protocol, &entry, buffer, sizeof(buffer), &found) != 0 || !found) {
        NET_TRACE(DnsDebugGroup, 0, "getservbyname(%s,%s) failed\n", service, protocol);
        return error;
    }
    const std::uint16_t port = ntohs(static_cast<std::uint16_t>(found->s_port));
    const bool have_domain = domain && *domain;
    if (have_domain)
        records.push_back(insrv_record {0, 0, port, domain});
    std::string second = found->s_name;
    if (have_domain)
        second += std::string(".") + domain;
    records.push_back(insrv_record {1, 0, port, second});
    return error;
}

unsigned default_random(unsigned total)
{
    thread_local std::minstd_rand engine {std::random_device {}()};
    return std::uniform_int_distribution<unsigned>(0, total)(engine);
}

// A resolver state of this call with the name servers of the phone's resolver file, when it names any. A
// file that this process's user does not own (or a symbolic link) is not trusted: it chooses the servers.
// The note of a file that is refused goes to refused.
bool open_resolver(res_state state, const std::string& path, bool& refused)
{
    std::memset(state, 0, sizeof(*state));
    if (res_ninit(state) != 0)
        return false;
    state->options |= RES_IGNTC;
    const int fd = hxl_open_own_file(path.c_str());
    if (fd < 0) {
        refused = errno != ENOENT;
        return true;
    }
    FILE* f = ::fdopen(fd, "r");
    if (!f) {
        ::close(fd);
        return true;
    }
    char line[128];
    int count = 0;
    while (count < MAXNS && std::fgets(line, sizeof(line), f)) {
        char address[64];
        in_addr v4;
        if (std::sscanf(line, "nameserver %63s", address) == 1 && inet_pton(AF_INET, address, &v4) == 1) {
            sockaddr_in& server = state->nsaddr_list[count++];
            std::memset(&server, 0, sizeof(server));
            server.sin_family = AF_INET;
            server.sin_port = htons(NS_DEFAULTPORT);
            server.sin_addr = v4;
        }
    }
    std::fclose(f);
    if (count > 0)
        state->nscount = count;
    return true;
}

}  // namespace

void insrv_order(std::vector<insrv_record>& records, const insrv_random& random)
{
    std::stable_sort(records.begin(), records.end(),
        [](const insrv_record& a, const insrv_record& b) { return a.priority < b.priority; });
    std::vector<insrv_record> ordered;
    ordered.reserve(records.size());
    auto group = records.begin();
    while (group != records.end()) {
        auto group_end =
            std::find_if(group, records.end(), [&](const insrv_record& r) { return r.priority != group->priority; });
        // Weight 0 first, then the weighted draws over what is left.
        std::vector<insrv_record> left(group, group_end);
        std::stable_partition(left.begin(), left.end(), [](const insrv_record& r) { return r.weight == 0; });
        while (!left.empty()) {
            unsigned total = 0;
            for (const insrv_record& r : left)
                total += r.weight;
            const unsigned pick = random(total);
            unsigned running = 0;
            size_t chosen = left.size() - 1;
            for (size_t i = 0; i < left.size(); ++i) {
                running += left[i].weight;
                if (running >= pick) {
                    chosen = i;
                    break;
                }
            }
            ordered.push_back(left[chosen]);
            left.erase(left.begin() + static_cast<long>(chosen));
        }
        group = group_end;
    }
    records.swap(ordered);
}

int insrv_deliver(insrv_customer* customer, const unsigned char* answer, int length, const char* service,
    const char* protocol, const char* domain, const insrv_random& random)
{
    if (length < 0)
        return -ENOENT;
    std::vector<insrv_record> records;
    int target_error = 0;
    int error = header_error(answer, length);
    if (error == 0 && !walk_answer(answer, length, records, &target_error)) {
        NET_TRACE(DnsDebugGroup, 0, "res_query returned a malformed answer: %d\n", length);
        records.clear();
        error = -EMSGSIZE;
    }
    if (error != 0) {
        error = fallback(error, service, protocol, domain, records);
    } else {
        insrv_order(records, random);
        error = target_error;
    }
    for (const insrv_record& r : records) {
        NET_TRACE(DnsDebugGroup, 2, "Adding SRV server %s:%d [Cost:%d Weight:%d]\n", r.target.c_str(), int(r.port),
            int(r.priority), int(r.weight));
        customer->add_server(r.target.c_str(), r.port);
    }
    return error;
}

int insrv_lookup(insrv_customer* customer, const char* service, const char* protocol, const char* domain)
{
    NET_TRACE(DnsDebugGroup, 2, ">>> Start DNS Lookup <<<\n");
    set_source(INSRV_FROM_ANSWER);
    char query[NS_MAXDNAME];
    const int n = std::snprintf(query, sizeof(query), "_%s._%s", service ? service : "", protocol ? protocol : "");
    if (!service || !protocol || n < 0 || n >= static_cast<int>(sizeof(query))) {
        NET_TRACE(DnsDebugGroup, 0, "service or protocol name refused\n");
        return -EINVAL;
    }
    // The query runs on a thread of its own that a stop no longer waits for: it holds only this reply.
    struct Reply {
        unsigned char answer[answer_size];
        int length = -1;
        bool opened = false;
        bool refused = false;
        int error = 0;
    };
    auto reply = std::make_shared<Reply>();
    std::string name = query;
    if (domain && *domain)
        name += std::string(".") + domain;
    const std::string path = resolver_file();
    NET_TRACE(DnsDebugGroup, 2, "Calling res_nsend [%s]\n", name.c_str());
    const bool ended = KX::RunLookup("SrvLookup", [reply, name, path] {
        struct __res_state state;
        reply->opened = open_resolver(&state, path, reply->refused);
        if (!reply->opened) {
            reply->error = errno;
            return;
        }
        // res_nquery hides an answer with no records or an error code behind -1; the answer itself
        // must reach insrv_deliver so that such answers lead to the fallback.
        unsigned char request[NS_PACKETSZ];
        const int n = res_nmkquery(
            &state, ns_o_query, name.c_str(), ns_c_in, ns_t_srv, nullptr, 0, nullptr, request, sizeof(request));
        if (n > 0)
            reply->length = res_nsend(&state, request, n, reply->answer, sizeof(reply->answer));
        reply->error = errno;
        res_nclose(&state);
    });
    if (!ended) {
        NET_TRACE(DnsDebugGroup, 0, "SRV lookup of %s given up: the phone stops\n", name.c_str());
        return -ECANCELED;
    }
    if (reply->refused)
        NET_TRACE(DnsDebugGroup, 0, "%s is not a file of this user, not used\n", path.c_str());
    if (!reply->opened)
        NET_TRACE(DnsDebugGroup, 0, "res_query: errno %d\n", reply->error);
    else if (reply->length < 0)
        NET_TRACE(DnsDebugGroup, 0, "res_nsend: errno %d\n", reply->error);
    const unsigned char* answer = reply->answer;
    const int length = reply->length;
    const int result = insrv_deliver(customer, answer, length, service, protocol, domain, default_random);
    NET_TRACE(DnsDebugGroup, 2, ">>> End DNS Lookup <<<\n");
    return result;
}

void insrv_init(std::uint32_t flags)
{
    flag_word.store(flags);
    res_init();
}

bool insrv_test(std::uint32_t mask) { return (flag_word.load() & mask) == mask; }
