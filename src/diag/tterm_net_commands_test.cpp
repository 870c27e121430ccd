// The RTP statistics and network commands: stream records, history clearing, the lookup printout and
// the word counts.
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include "diag/shell_test_support.h"
#include "diag/tterm_commands.h"
#include "rtp/rtp_manager.h"
#include "rtp/rtp_monitor.h"

namespace {

class TTerm_Net : public Shell_Fixture {
protected:
    void SetUp() override
    {
        Shell_Fixture::SetUp();
        term_->shell()->add_commands(tterm_commands);
    }
};

const std::string separator = "---------------------------\n";

TEST_F(TTerm_Net, StreamRecords)
{
    EXPECT_EQ(run("rtp_current"), separator);
    KX::RtpInfo r {};
    r.line = 2;
    r.ssrc = 11;
    r.seq = 12;
    r.jitter = 13;
    r.jitter_max = 14;
    r.lost = -15;
    r.received = 16;
    r.sent = 17;
    r.overflow = 18;
    r.underflow = 19;
    r.remote.sin_port = htons(4000);
    r.remote.sin_addr.s_addr = htonl(0xC0A80107);
    r.remote_ssrc = 21;
    r.remote_seq = 22;
    r.remote_jitter = 23;
    r.remote_lost = 24;
    r.local_port = 34024;
    KX::RTP_Monitor* monitor = HXL_Singleton<KX::RTP_Monitor>::instance();
    monitor->ClearHistory();
    monitor->AddToHistory(r);
    const std::string text = run("rtp_history Clear");
    auto pad = [](const std::string& v) { return v + std::string(25 - v.size(), ' '); };
    for (const std::string& line : {"line:      " + pad("2") + "\n", "remote ip:     " + pad("192.168.1.7") + "\n",
             "port:      " + pad("34024") + "remote port:   " + pad("4000") + "\n",
             "ssrc:      " + pad("11") + "remote ssrc:   " + pad("21") + "\n",
             "jitter:    " + pad("13") + "remote jitter: " + pad("23") + "\n", "jitter max:" + pad("14") + "\n",
             "lost:      " + pad("-15") + "remote lost:   " + pad("24") + "\n", "overflow:  " + pad("18") + "\n",
             "underflow: " + pad("19") + "\n", "sent:      " + pad("17") + "\n", "received:  " + pad("16") + "\n",
             "seq:       " + pad("12") + "remote seq:    " + pad("22") + "\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    EXPECT_EQ(text.rfind(separator + "start:     ", 0), 0u);
    EXPECT_EQ(text.substr(text.size() - separator.size()), separator);
    EXPECT_EQ(run("rtp_history clear"), "done\n");
    EXPECT_EQ(run("rtp_history"), separator);
    EXPECT_EQ(run("ut_rtpstat"), "");
}

TEST_F(TTerm_Net, LookupAndWordCounts)
{
    const std::string text = run("dns sip udp");
    EXPECT_EQ(text.rfind("Calling insrv_lookup(sip, udp, (null))\n", 0), 0u);
    EXPECT_NE(text.find("insrv_lookup completed(res="), std::string::npos);
    EXPECT_EQ(run("dns sip udp a b").rfind("Calling insrv_lookup(sip, udp, (null))\n", 0), 0u);
    for (const char* line : {"dns sip", "http_list url", "http_list a b c", "http_tone", "dhcp_cb"})
        EXPECT_EQ(run(line).rfind(" ", 0), 0u) << line;
    EXPECT_EQ(run("http_tone http://127.0.0.1/x.wav"), "http_tone: not available\n");
}

}  // namespace
