// Debug commands of RTP statistics and network services: running and finished RTP streams, their
// report to the test manager, the DHCP callback, DNS SRV lookups, HTTP directory lists and ring tones.
#include <arpa/inet.h>
#include <strings.h>

#include <cstring>
#include <ctime>

#include "board/sys_utils.h"
#include "diag/tterm_commands.h"
#include "diag/utm_link.h"
#include "hxl/hxl_object_manager.h"
#include "net/http_client.h"
#include "net/insrv.h"
#include "rtp/rtp_monitor.h"
#include "rtp/rtp_sender.h"

namespace {

KX::String local_address() { return dotted(get_local_ip()).c_str(); }

KX::String time_text(const timeval& tv)
{
    char text[32] = "";
    const time_t seconds = tv.tv_sec;
    if (!::ctime_r(&seconds, text))
        return "?\n";
    return text;
}

const char separator[] = "---------------------------\n";

void print_records(const std::vector<KX::RtpInfo>& records, KX::Command_Output& out)
{
    for (const KX::RtpInfo& record : records) {
        out.printf("%s", separator);
        print_rtp_record(record, out);
    }
    out.printf("%s", separator);
}

// Prints each target of a lookup.
class dns_printer : public insrv_customer {
public:
    explicit dns_printer(KX::Command_Output& out)
        : out_(out)
    {
    }
    void add_server(const char* host, std::uint16_t port) override { result(host, port); }
    void result(const char* host, std::uint16_t port) { out_.printf("%s:%d\n", host, static_cast<int>(port)); }

private:
    KX::Command_Output& out_;
};

// The HTTP workers print through the command's output.
class Http_Output : public HttpCommandOutput {
public:
    explicit Http_Output(KX::Command_Output& out)
        : out_(out)
    {
    }
    void write(const char* text) override { out_.write(text); }

private:
    KX::Command_Output& out_;
};

}  // namespace

void print_rtp_record(const KX::RtpInfo& r, KX::Command_Output& out)
{
    out.printf("start:     %-25s", time_text(r.start).c_str());
    out.printf("timestamp: %-25s", time_text(r.timestamp).c_str());
    out.printf("line:      %-25u\n", static_cast<unsigned>(r.line));
    out.printf("ip:        %-25sremote ip:     %-25s\n", local_address().c_str(),
        dotted(ntohl(r.remote.sin_addr.s_addr)).c_str());
    out.printf("port:      %-25uremote port:   %-25u\n", r.local_port, static_cast<unsigned>(ntohs(r.remote.sin_port)));
    out.printf("ssrc:      %-25uremote ssrc:   %-25u\n", r.ssrc, r.remote_ssrc);
    out.printf("jitter:    %-25uremote jitter: %-25u\n", r.jitter, r.remote_jitter);
    out.printf("jitter max:%-25u\n", r.jitter_max);
    out.printf("lost:      %-25dremote lost:   %-25d\n", r.lost, r.remote_lost);
    out.printf("overflow:  %-25u\n", r.overflow);
    out.printf("underflow: %-25u\n", r.underflow);
    out.printf("sent:      %-25u\n", r.sent);
    out.printf("received:  %-25u\n", r.received);
    out.printf("seq:       %-25uremote seq:    %-25d\n", static_cast<unsigned>(r.seq), static_cast<int>(r.remote_seq));
}

int tterm_rtp_current(int, char*[], KX::Command_Output& out)
{
    print_records(HXL_Singleton<KX::RTP_Monitor>::instance()->GetCurrentStreams(), out);
    return 0;
}

int tterm_rtp_history(int argc, char* argv[], KX::Command_Output& out)
{
    KX::RTP_Monitor* monitor = HXL_Singleton<KX::RTP_Monitor>::instance();
    if (argc >= 2 && std::strcmp(argv[1], "clear") == 0) {
        monitor->ClearHistory();
        out.printf("done\n");
        return 0;
    }
    print_records(monitor->GetHistory(), out);
    return 0;
}

int tterm_ut_rtpstat(int, char*[], KX::Command_Output&)
{
    for (const KX::RtpInfo& r : HXL_Singleton<KX::RTP_Monitor>::instance()->GetCurrentStreams()) {
        if (!utm_link_active())
            continue;
        const KX::String local = local_address();
        const std::string remote = dotted(ntohl(r.remote.sin_addr.s_addr));
        UTLog(75, "%d(%s:%u-%s:%u; %u-%u) %u %u-%u %u/%u", static_cast<int>(r.line), local.c_str(), r.local_port,
            remote.c_str(), static_cast<unsigned>(ntohs(r.remote.sin_port)), r.sent, r.received, r.jitter_max,
            static_cast<unsigned>(r.lost), static_cast<unsigned>(r.remote_lost), r.overflow, r.underflow);
    }
    return 0;
}

int tterm_dhcp_cb(int argc, char* argv[], KX::Command_Output& out)
{
    static const struct {
        const char* word;
        int status;
    } statuses[] = {{"BUSY", 0}, {"READY", 1}, {"UNAVAIL", 2}, {"ERROR", 4}};
    if (argc != 2) {
        tterm_usage(out);
        return 0;
    }
    for (const auto& s : statuses) {
        if (::strcasecmp(argv[1], s.word) == 0) {
            if (TTerm_App_Port* app = tterm_ports().app)
                app->dhcp_status(s.status);
            else
                out.printf("dhcp_cb: not available\n");
            return 0;
        }
    }
    tterm_usage(out);
    return 0;
}

int tterm_dns(int argc, char* argv[], KX::Command_Output& out)
{
    if (argc < 3) {
        tterm_usage(out);
        return 0;
    }
    const char* domain = argc == 4 ? argv[3] : nullptr;
    out.printf("Calling insrv_lookup(%s, %s, %s)\n", argv[1], argv[2], domain ? domain : "(null)");
    dns_printer printer(out);
    const int result = insrv_lookup(&printer, argv[1], argv[2], domain);
    out.printf("insrv_lookup completed(res=%d)\n", result);
    return 0;
}

int tterm_http_list(int argc, char* argv[], KX::Command_Output& out)
{
    if (argc != 3) {
        tterm_usage(out);
        return 0;
    }
    Http_Output http(out);
    http_list_files(http, argv[1], argv[2]);
    return 0;
}

int tterm_http_tone(int argc, char* argv[], KX::Command_Output& out)
{
    if (argc != 2) {
        tterm_usage(out);
        return 0;
    }
    HttpRingToneSink* sink = tterm_ports().ring_tones;
    if (!sink) {
        out.printf("http_tone: not available\n");
        return 0;
    }
    Http_Output http(out);
    http_set_ring_tone(http, *sink, argv[1]);
    return 0;
}
