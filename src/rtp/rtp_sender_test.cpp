// Tests of the RTP sender: header fields, sequence and timestamp rules, length checks, telephone events, SRTP.
#include "rtp/rtp_sender.h"

#include <gtest/gtest.h>

#include "rtp/rtp_log.h"
#include "rtp/rtp_media_test_support.h"
#include "rtp/srtp_context.h"

namespace {

// make passes this key and the salt below to the sender, and the SRTP test builds its decryptor
// from the same two, since decryption needs matching values on both sides.
const uint8_t kKey[16] = {
    0xE1, 0xF9, 0x7A, 0x0D, 0x3E, 0x01, 0x8B, 0xE0, 0xD6, 0x4F, 0xA3, 0x2C, 0x06, 0xDE, 0x41, 0x39};
const uint8_t kSalt[14] = {0x0E, 0xC6, 0x75, 0xAD, 0x49, 0x8A, 0xFE, 0xEB, 0xB6, 0x96, 0x0B, 0x3A, 0xAB, 0xE6};

class SenderTest : public RtpMediaTest {
protected:
    void SetUp() override
    {
        RtpMediaTest::SetUp();
        // The closing 110 is the configured DTMF payload type, which the sender falls back on when
        // it is given one outside 96..127.
        set_rtp_config(33000, 0, 4, 0, 110);
    }
    std::unique_ptr<RTP_Sender> make(
        int32_t type, uint16_t seq = 0x1234, const uint8_t* key = nullptr, int32_t dtmf = 101)
    {
        // The endpoint is in host order, so 0x7F000001 is 127.0.0.1. The salt goes along only with
        // a key; without one both pointers are null and the packets go out plain.
        return std::make_unique<RTP_Sender>(local_.fd(), -1, RTP_Endpoint {0x7F000001, peer_.port()}, type, seq,
            0xCAFEBABE, key, key ? kSalt : nullptr, dtmf);
    }
    // Hands a frame of the given payload size to the sender.
    static void frame(RTP_Sender& s, int32_t type, size_t payload)
    {
        // The whole header is filled with 0x55 and only the type byte is set, so a right version,
        // number, stamp or SSRC in a received packet must have been written by Process.
        std::vector<uint8_t> b(12 + payload, 0x55);
        b[1] = static_cast<uint8_t>(type);
        s.Process(b.data(), static_cast<int32_t>(b.size()));
    }
    UdpPeer local_;
    UdpPeer peer_;
};

TEST_F(SenderTest, VoicePacketsCarryTheHeaderFieldsOfEachPayloadType)
{
    // The octet count follows the payload type's frame size, not the bytes handed over: a 10-byte
    // G.729 payload leaves as 22 bytes on the wire but still counts as 20 octets.
    struct Case {
        int32_t type;
        size_t payload;
        uint32_t octets;
    } cases[] = {{0, 160, 160}, {8, 160, 160}, {18, 20, 20}, {18, 10, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // The start number loses its high bits: 0xABCD goes out as 0x0BCD.
        auto s = make(c.type, 0xABCD);
        frame(*s, c.type, c.payload);
        frame(*s, c.type, c.payload);
        const auto first = peer_.receive();
        const auto second = peer_.receive();
        ASSERT_EQ(first.size(), 12 + c.payload);
        EXPECT_EQ(first[0], 0x80);
        EXPECT_EQ(first[1], c.type);  // marker clear
        EXPECT_EQ(be16(first, 2), 0x0BCD);
        EXPECT_EQ(be16(second, 2), 0x0BCE);
        EXPECT_EQ(be32(first, 4), 0u);
        // A 20 ms frame advances the stamp by 160 for G.729 too, as both codecs run on an 8 kHz
        // RTP clock.
        EXPECT_EQ(be32(second, 4), 160u);
        EXPECT_EQ(be32(first, 8), 0xCAFEBABEu);
        EXPECT_EQ(first[12], 0x55);
        const RTP_SenderInfo info = s->GetSenderInfo();
        EXPECT_EQ(info.packets, 2u);
        EXPECT_EQ(info.octets, 2 * c.octets);
        // The figures hold the next values to be used, not the last ones sent: after stamps 0 and
        // 160 comes 320, and after 0x0BCE comes 0x0BCF.
        EXPECT_EQ(info.timestamp, 320u);
        EXPECT_EQ(info.seq, 0x0BCF);
    }
}

TEST_F(SenderTest, WrongLengthsAreRefusedButKeepTheTimestampRunning)
{
    trace<RtpDebugGroup>(HXL_DL_ERROR);
    auto pcmu = make(0);
    frame(*pcmu, 0, 160);
    output();
    frame(*pcmu, 0, 88);  // 100 bytes with the header
    EXPECT_NE(output().find("RTP_Sender::Process() error: transfer 100 buffer, payload=0, data payload=0"),
        std::string::npos);
    frame(*pcmu, 0, 160);
    const auto a = peer_.receive();
    const auto b = peer_.receive();
    // The stamps are 0 for the first frame, 160 for the refused one and 320 for the third, so the
    // receiver sees a gap in time but no lost packet.
    EXPECT_EQ(be32(b, 4) - be32(a, 4), 320u);
    EXPECT_EQ(be16(b, 2) - be16(a, 2), 1);  // the refused frame used no sequence number
    EXPECT_TRUE(peer_.receive(50).empty());

    auto g729 = make(18);
    frame(*g729, 18, 28);  // 40 bytes
    EXPECT_NE(output().find("RTP_Sender::Process() error: G.729 transfer 40 buffer, payload=18, data payload=18"),
        std::string::npos);
    frame(*g729, 18, 21);  // 33 bytes: one past the limit
    EXPECT_NE(output().find("G.729 transfer 33 buffer"), std::string::npos);
    frame(*g729, 18, 20);  // 32 bytes: accepted
    const auto g = peer_.receive();
    ASSERT_EQ(g.size(), 32u);
    // The two refused frames moved the stamp by 160 each, while Processed counts just the accepted
    // one.
    EXPECT_EQ(be32(g, 4), 320u);
    EXPECT_EQ(g729->Processed(), 1u);
}

TEST_F(SenderTest, DtmfPayloadTypeOutsideTheDynamicRangeBecomesTheConfiguredOne)
{
    struct Case {
        // 95 and 128 lie directly outside the accepted range, 96 and 127 are its ends. The values
        // go through the constructor, which applies the same rule as the setter.
        int32_t given, used;
    } cases[] = {{101, 101}, {96, 96}, {127, 127}, {95, 110}, {128, 110}, {0, 110}, {-1, 110}};
    for (const Case& c : cases) {
        auto s = make(0, 1, nullptr, c.given);
        EXPECT_EQ(s->GetDtmfPayloadType(), c.used) << c.given;
    }
}

TEST_F(SenderTest, TelephoneEventPacketsShareTheEventTimestampAndAreNotCounted)
{
    auto s = make(0, 100);
    frame(*s, 0, 160);
    // The duration is the step times 160, so step 5 gives 800 although steps 2 to 4 are skipped
    // here.
    for (uint32_t step : {0u, 1u, 5u})
        s->SendDtmf(11, step, step == 5);
    peer_.receive();
    const auto first = peer_.receive();
    const auto second = peer_.receive();
    const auto end = peer_.receive();
    ASSERT_EQ(first.size(), 16u);
    EXPECT_EQ(first[1], 0x80 | 101);
    EXPECT_EQ(second[1], 101);
    // Events draw their numbers from the same sequence as voice: voice took 100, the events take
    // 101 to 103.
    EXPECT_EQ(be16(first, 2), 101);
    EXPECT_EQ(be16(end, 2), 103);
    for (const auto* p : {&first, &second, &end})
        EXPECT_EQ(be32(*p, 4), 160u);
    EXPECT_EQ(first[12], 11);
    EXPECT_EQ(first[13], 10);
    EXPECT_EQ(be16(first, 14), 0);
    EXPECT_EQ(be16(second, 14), 160);
    // The top bit of this byte marks the end of the event; the volume stays in the low bits.
    EXPECT_EQ(end[13], 0x80 | 10);
    EXPECT_EQ(be16(end, 14), 800);
    EXPECT_EQ(s->GetSenderInfo().packets, 1u);
    // The stream's own stamp moves on by 160 with each event packet, while the event stamp in the
    // packets stays at 160. One voice frame and three events make 640.
    EXPECT_EQ(s->GetSenderInfo().timestamp, 160u * 4);
}

TEST_F(SenderTest, EncryptedPacketsDecryptToThePlainPacket)
{
    auto s = make(0, 7, kKey);
    frame(*s, 0, 160);
    s->SendDtmf(3, 0, false);
    // The SSRC must be the one make gives the sender, because SRTP derives the keystream from it.
    KX::SRTP_Decryptor d(kKey, kSalt, 0xCAFEBABE);
    // 172 is the header with 160 bytes of voice, 16 the header with the 4-byte event. They share
    // one sequence, hence numbers 7 and 8.
    for (size_t plain_size : {172u, 16u}) {
        const auto wire = peer_.receive();
        ASSERT_EQ(wire.size(), plain_size + 4);  // 32-bit tag
        uint8_t* out = nullptr;
        size_t n = 0;
        ASSERT_EQ(d.decrypt(wire.data(), wire.size(), &out, &n, true), 0);
        ASSERT_EQ(n, plain_size);
        EXPECT_EQ(be16(std::vector<uint8_t>(out, out + n), 2), plain_size == 172 ? 7 : 8);
    }
}

}  // namespace
