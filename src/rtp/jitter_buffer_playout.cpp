// Jitter-buffer playout: new sessions, late packets, adaptive delay, delay reduction and the takes.
#include <cstdint>

#include "rtp/jitter_buffer_store.h"

namespace {

constexpr int32_t kHalf = 80;  // samples in 10 ms
constexpr int32_t kFull = 160;  // samples in 20 ms

// 16.16 accumulation of a rate over a timestamp span; held in 64 bits so that long spans
// with the fastest rate cannot wrap.
int32_t accumulate(uint32_t* frac, int64_t delta, int32_t span, uint32_t step)
{
    // The shift by 3 turns a span in samples into milliseconds, and the low 16 bits of the sum
    // carry over to the next call. With step 2185 a span of 160 adds 20 * 2185 = 43700: from 0 the
    // first call returns 0, the second returns 87400 >> 16 = 1 and keeps 21864. A negative delta
    // relies on the shift rounding down: 21835 - 43700 returns -1 and keeps 43671.
    const int64_t sum = int64_t {*frac} + delta * (int64_t {span >> 3} * step);
    *frac = static_cast<uint32_t>(sum & 0xFFFF);
    return static_cast<int32_t>(sum >> 16);
}

// Raises the recommended delay by a step; the sum is formed in 64 bits and stops at the largest
// delay, since the steps may be any non-negative value.
void raise_delay(int32_t* delay, int32_t step)
{
    const int64_t sum = int64_t {*delay} + step;
    *delay = sum > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sum);
}

// Drops the packets older than the one nearest to the recommended delay behind the newest.
void reduce_delay(JitterBuffer* jb, JB_Packet* put)
{
    // With the newest packet at 960 and a recommended delay of 325 the target is 635. Of the
    // neighbours at 480 and 640 the one at 640 is kept, being 5 samples away instead of 155.
    const uint32_t target = put->nTc - static_cast<uint32_t>(jb->nRecDelay);
    JB_Packet* q = jb->pFirst;
    int passed = 0;
    while (q && jb_tdiff(q->nTc, target) < 0) {
        q = q->pNext;
        ++passed;
    }
    JB_Packet* kept;
    // Reached when every held packet lies before the target, as with a recommended delay below 0;
    // the newest packet then stays to be played.
    if (!q) {
        kept = put;
    } else if (passed == 0) {
        // The oldest packet is already at or after the target, so nothing is dropped and the
        // playout point stays.
        return;
    } else {
        JB_Packet* before = q->pPrev;
        // A tie keeps the older packet and so loses less audio: target 560 between 480 and 640
        // keeps 480.
        kept = jb_tdiff(target, before->nTc) <= jb_tdiff(q->nTc, target) ? before : q;
    }
    for (JB_Packet* r = kept->pPrev; r;) {
        // The link is read first because jb_release unlinks the record.
        JB_Packet* older = r->pPrev;
        jbuf_print(3, "%03d Reduce delay: deleted packet #%lu, timestamp %u, seqn %u\n", jb->nInstance,
            static_cast<unsigned long>(r->nPacketId), r->nTc, r->nSeqN);
        jb_event(jb, JB_EV_REDUCE_DROP, r->nSeqN, r->nTc, jb->pCallBack->GetTime());
        jb_release(jb, r);
        ++jb->stat.nReduceDrop;
        r = older;
    }
    // With the playout point on the kept packet the gap is zero, so the next take plays it instead
    // of filling the dropped span with silence.
    jb->nTc = kept->nTc;
}

// Tracks the base delay and the jam segments of in-order packets and adapts the recommended delay.
void estimate_delay(JitterBuffer* jb, JB_Packet* p, uint32_t t)
{
    const uint32_t ts = p->nTc;
    const int32_t* prm = jb->aParam;
    jb->nLastSeqN = static_cast<int16_t>(p->nSeqN);
    // Arrival clock and timestamps share no origin, so the transit means something just in
    // comparison with nFloor, the base transit; it may well be negative.
    const int32_t transit = jb_tdiff(t, ts);
    const int32_t excess = jb_tdiff(static_cast<uint32_t>(transit), static_cast<uint32_t>(jb->nFloor));
    if (excess > 0) {
        // While packets come later than the base, the base creeps up, so a lasting rise in transit
        // is absorbed in the end. The span runs from the previous in-order packet, which is why
        // jb_put updates nLastTc after this call.
        jb->nFloor += accumulate(&jb->nFloorFrac, 1, jb_tdiff(ts, jb->nLastTc), jb->nFloorStep);
        if (excess > jb->nJamDelay)
            jb->nJamDelay = excess;
        return;
    }
    // A floor packet ends the jam segment.
    jb->nFloor = transit;
    jb->nFloorFrac = 0;
    jb_event(jb, JB_EV_FLOOR, p->nSeqN, ts, ts - jb->nTc);
    jb_event(jb, JB_EV_JAM_END, p->nSeqN, ts, static_cast<uint32_t>(jb->nJamDelay));
    // With a recommended delay of 320, P8 160, P9 8 and P10 320, a jam of 321 gives 480, a jam of
    // 1 to 320 gives 328, and a jam of 0 lets the delay decay.
    if (jb->nRecDelay < jb->nJamDelay) {
        raise_delay(&jb->nRecDelay, prm[8]);
        // A full fraction makes the next decay use up a whole sample's worth of time before it
        // takes one off.
        jb->nRecFrac = 65535;
    } else if (int64_t {jb->nRecDelay} - prm[10] < jb->nJamDelay) {
        raise_delay(&jb->nRecDelay, prm[9]);
        jb->nRecFrac = 65535;
    } else {
        // The decay covers the timestamps since the last floor packet, so nFloorTc may move on
        // only after this step.
        jb->nRecDelay += accumulate(&jb->nRecFrac, -1, jb_tdiff(ts, jb->nFloorTc), jb->nDecayStep);
    }
    jb_event(jb, JB_EV_REC_DELAY, p->nSeqN, ts, static_cast<uint32_t>(jb->nRecDelay));
    jbuf_print(4, "%03d Floor packet: JB depth %d, Jam segment delay %d, new recommended delay %d\n", jb->nInstance,
        jb_tdiff(ts, jb->nTc), jb->nJamDelay, jb->nRecDelay);
    if (jb->nState == JB_STATE_NORMAL) {
        const int32_t depth = jb_tdiff(ts, jb->nTc);
        jb->stat.nDepth = static_cast<uint32_t>(depth);
        // P14 is the excess tolerated before packets are dropped, and a non-zero P15 turns the
        // reduction off. With P14 320 and a recommended delay of 325, depth 800 is reduced because
        // 645 < 800; a depth equal to the sum is kept.
        if (int64_t {jb->nRecDelay} + prm[14] < depth && prm[15] == 0)
            reduce_delay(jb, p);
    }
    jb->nFloorTc = ts;
    jb->nJamDelay = 0;
}

// True when the packet lies beyond the new-session thresholds of its neighbour in the list.
bool out_of_range(const JitterBuffer* jb, const JB_Packet* p)
{
    // Used when the packet is alone in the list: the last in-order packet still serves as
    // reference after it was played.
    uint32_t ref_ts = jb->nLastTc;
    uint32_t ref_seq = static_cast<uint32_t>(jb->nLastSeqN);
    if (const JB_Packet* ref = p->pPrev ? p->pPrev : p->pNext) {
        ref_ts = ref->nTc;
        ref_seq = ref->nSeqN;
    }
    const int64_t dts = jb_tdiff(p->nTc, ref_ts);
    const int64_t dseq = jb_sdiff(p->nSeqN, ref_seq);
    const int64_t max_ts = jb->aParam[12], max_seq = jb->aParam[13];
    // The limits themselves are in range: with limits 3200 and 20, steps of 3200 samples and 20
    // sequence numbers pass, 3201 or 21 do not.
    return dts > max_ts || dts < -max_ts || dseq > max_seq || dseq < -max_seq;
}

// Makes this packet the reference for the playout point, the base transit and the range check,
// discarding what was learnt from the stream before. Held packets are not touched.
void start_session(JitterBuffer* jb, const JB_Packet* p, uint32_t t)
{
    const uint32_t ts = p->nTc;
    jb->bNewSession = 0;
    jb->nTc = jb->nLastTc = jb->nFloorTc = ts;
    jb->nFloor = jb_tdiff(t, ts);
    jb->nFloorFrac = 0;
    jb->nJamDelay = 0;
    jb->nState = JB_STATE_ACCUMULATE;
    // Starting P1 samples early makes the takes give silence first: a packet at 1000 with P1 320
    // sets 680, so two 20 ms takes are silent and the third plays it.
    jb->nTc = ts - static_cast<uint32_t>(jb->aParam[1]);
    jb->nRecDelay = jb->aParam[1];
    jb->nRecFrac = 65535;
    jb->nLastSeqN = static_cast<int16_t>(p->nSeqN);
    jbuf_print(2, "%03d New session started\n", jb->nInstance);
}

// Hands out the oldest packet and advances the playout point by its samples.
int32_t play_oldest(JitterBuffer* jb, JB_PacketId* id, int32_t* size)
{
    // The caller must have checked that a packet is held.
    JB_Packet* p = jb->pFirst;
    ++jb->stat.nPlayed;
    *id = p->nPacketId;
    *size = p->nSize;
    int32_t err = JB_OK;
    int32_t samples = jb_samples(jb, p->nPacketId, p->nSize);
    // A packet without samples is not handed out, so it is freed here; the playout point then does
    // not move.
    if (samples <= 0) {
        jb_free_packet(jb, p->nPacketId, p->nSize);
        *id = JB_NO_PACKET;
        *size = 0;
        samples = 0;
        err = JB_ERR_PACKET_SIZE;
    }
    // The whole packet is counted now, even if the take splits it, so a stored remainder played
    // later must not advance nTc again.
    jb->nTc += static_cast<uint32_t>(samples);
    jb_event(jb, JB_EV_PLAYED, p->nSeqN, p->nTc, jb->pCallBack->GetTime());
    jbuf_print(4, "%03d GetAudio: Got packet Tc %u, SeqN %u\n", jb->nInstance, p->nTc, p->nSeqN);
    // The record is given up last because the trace above still reads it. The packet itself now
    // belongs to the taker.
    jb_pop_oldest(jb);
    if (!jb->pFirst) {
        jbuf_print(4, "%03d GetAudio: Switch to state Empty\n", jb->nInstance);
        jb->nState = JB_STATE_EMPTY;
    }
    return err;
}

// Takes a stored split remainder, if there is one.
bool take_stored(JitterBuffer* jb, JB_PacketId* id, int32_t* size)
{
    if (jb->nStoredId == JB_NO_PACKET)
        return false;
    *id = jb->nStoredId;
    *size = jb->nStoredSize;
    jb->nStoredId = JB_NO_PACKET;
    jb->nStoredSize = 0;
    jbuf_print(4, "%03d GetAudio: Packet from storage, PacketID %lu, size %d\n", jb->nInstance,
        static_cast<unsigned long>(*id), *size);
    return true;
}

// First unit of a take: the stored remainder, else what the playout gives; with its samples
// (silence carries its size).
int32_t take_unit(JitterBuffer* jb, int32_t wanted, JB_PacketId* id, int32_t* size, int32_t* samples)
{
    // The remainder goes first because its audio precedes everything still in the list.
    if (!take_stored(jb, id, size)) {
        const int32_t err = jb_get_audio(jb, wanted, id, size);
        if (err != JB_OK)
            return err;
    }
    *samples = *id == JB_NO_PACKET ? *size : jb_samples(jb, *id, *size);
    return JB_OK;
}

// Splits a long packet: the first `wanted` samples are returned, the rest is stored.
// Returns false (and leaves the packet whole) when the owner cannot split it.
bool split_long(JitterBuffer* jb, const char* call, int32_t wanted, JB_PacketId* id, int32_t* size)
{
    JB_PacketId id1 = JB_NO_PACKET, id2 = JB_NO_PACKET;
    int32_t size1 = 0, size2 = 0;
    // The owner cuts the parts out of the whole packet, so that is freed only after success. A
    // 240-sample packet with 160 wanted gives 160 now and stores 80.
    const bool ok = jb_extract(jb, *id, *size, wanted, &id1, &size1, &id2, &size2);
    if (!ok) {
        jbuf_print(4, "%03d %s: Long Packet, Extract failed; Single Packet out\n", jb->nInstance, call);
        return false;
    }
    jbuf_print(4, "%03d %s: Long Packet, extracted %lu(%d) and %lu(%d), nRet %d\n", jb->nInstance, call,
        static_cast<unsigned long>(id1), size1, static_cast<unsigned long>(id2), size2, ok);
    jb_free_packet(jb, *id, *size);
    *id = id1;
    *size = size1;
    // Nothing is overwritten: take_unit has just emptied the store or found it empty.
    jb->nStoredId = id2;
    jb->nStoredSize = size2;
    jbuf_print(4, "%03d %s: Store Packet %lu(%d)\n", jb->nInstance, call, static_cast<unsigned long>(id2), size2);
    return true;
}

// Frees a taken packet whose size does not fit the take.
int32_t refuse_size(JitterBuffer* jb, const char* call, int32_t samples, JB_PacketId* id, int32_t* size)
{
    // Also reached by remainders: a 200-sample packet gives 160 and stores 40, which the next take
    // refuses.
    jbuf_print(1, "%03d %s: Wrong Packet, size %d is not multiple to 80\n", jb->nInstance, call, samples);
    jb_free_packet(jb, *id, *size);
    *id = JB_NO_PACKET;
    *size = 0;
    return JB_ERR_PACKET_SIZE;
}

}  // namespace

// Inserts first and judges afterwards, because the range check needs the packet's neighbours in
// the list. Packets dropped as late or as a new session still return JB_OK, being normal network
// behaviour, and still count in nPut.
int32_t jb_put(JitterBuffer* jb, JB_PacketId id, uint32_t ts, uint16_t seq, int32_t size)
{
    const uint32_t t = jb->pCallBack->GetTime();
    ++jb->stat.nPut;
    jb_event(jb, JB_EV_PUT, seq, ts, t);
    jbuf_print(4, "%03d PutPacket #%lu: timestamp %u, seqn %d, samples %d\n", jb->nInstance,
        static_cast<unsigned long>(id), ts, seq, size);

    JB_Packet* p = jb_insert(jb, id, ts, seq, size, t);
    // A null result without bDuplicate means the pool is full; giving up the oldest packet frees a
    // record for a second try. If that fails too, the list is reported as corrupted.
    if (!p && !jb->bDuplicate) {
        jb_drop_oldest(jb);
        ++jb->stat.nOverflow;
        p = jb_insert(jb, id, ts, seq, size, t);
    }
    if (!p) {
        if (jb->bDuplicate) {
            jbuf_print(2, "%03d Duplicated packet is dropped\n", jb->nInstance);
            jb_event(jb, JB_EV_DUPLICATE, seq, ts, jb->pCallBack->GetTime());
            return JB_OK;
        }
        jbuf_print(0, "%03d Jitter Buffer is corrupted\n", jb->nInstance);
        jb_event(jb, JB_EV_CORRUPTED, 0, 0, jb->pCallBack->GetTime());
        return JB_ERR_CORRUPTED;
    }

    if (!jb->bNewSession && out_of_range(jb, p)) {
        jb_event(jb, JB_EV_OUT_OF_RANGE, 0, 0, jb->pCallBack->GetTime());
        // While other packets are held, a stray packet must not disturb them. A new stream
        // therefore takes over once the old one has been played out and its packet is alone in the
        // list.
        if (jb->pFirst != jb->pLast) {
            jbuf_print(2, "%03d Packet from new session is dropped\n", jb->nInstance);
            jb_event(jb, JB_EV_NEW_SESSION_DROP, seq, ts, t);
            jb_release(jb, p);
            ++jb->stat.nNewSessionDrop;
            return JB_OK;
        }
        jb->bNewSession = 1;
    }
    if (jb->bNewSession) {
        start_session(jb, p, t);
        return JB_OK;
    }
    if (jb->nInsertFlags & 1) {
        ++jb->stat.nOutOfOrder;
        // A packet exactly at the playout point can still be played: at nTc 160, timestamp 160 is
        // kept and 159 dropped. Out-of-order packets skip the delay estimate.
        if (jb_tdiff(ts, jb->nTc) < 0) {
            jb_event(jb, JB_EV_LATE_DROP, seq, ts, t);
            jbuf_print(2, "%03d Packet came in wrong order and was dropped\n", jb->nInstance);
            jb_release(jb, p);
            ++jb->stat.nLateDrop;
        } else {
            jbuf_print(3, "%03d Packet came in wrong order\n", jb->nInstance);
        }
        return JB_OK;
    }
    estimate_delay(jb, p, t);
    jb->nLastTc = ts;
    if (jb->nState == JB_STATE_EMPTY) {
        jbuf_print(4, "%03d State changed to Accumulate\n", jb->nInstance);
        jb->nState = JB_STATE_ACCUMULATE;
        // Silent takes moved the playout point on while the buffer was empty. With nTc 1480, a
        // packet at 1160 and P2 160, it goes back to 1160 and then to 1000, so one 20 ms take is
        // silent before the packet plays.
        if (jb_tdiff(jb->nTc, ts) > 0)
            jb->nTc = ts;
        jb->nTc -= static_cast<uint32_t>(jb->aParam[2]);
    }
    return JB_OK;
}

// Gives one unit, a packet or silence, in which case the id is JB_NO_PACKET and the size tells its
// length. The unit may be shorter or longer than wanted; jb_get10 and jb_get20 fit it to the take.
int32_t jb_get_audio(JitterBuffer* jb, int32_t wanted, JB_PacketId* id, int32_t* size)
{
    *id = JB_NO_PACKET;
    *size = 0;
    const uint32_t w = static_cast<uint32_t>(wanted);
    JB_Packet* first = jb->pFirst;
    if (!first)  // a held packet is what the other states play; without one the buffer is empty
        jb->nState = JB_STATE_EMPTY;

    if (jb->nState == JB_STATE_EMPTY) {
        ++jb->stat.nSilenceEmpty;
        jb->nTc += w;
        jb_event(jb, JB_EV_SILENCE_WAIT, static_cast<uint16_t>(wanted), 0, jb->pCallBack->GetTime());
        jbuf_print(4, "%03d GetAudio: Buffer Empty, new nTc %u\n", jb->nInstance, jb->nTc);
        *size = wanted;
        return JB_OK;
    }
    if (jb->nState == JB_STATE_ACCUMULATE) {
        jbuf_print(
            4, "%03d GetAudio: state Accumulate, nTc %u, First packet Tc %u\n", jb->nInstance, jb->nTc, first->nTc);
        // Playing needs exact equality, which the pull-back below guarantees to reach: from 680
        // towards a packet at 920 the point goes to 840, then to 1000 and back to 920.
        if (first->nTc != jb->nTc) {
            ++jb->stat.nSilenceAccumulate;
            jb_event(jb, JB_EV_SILENCE_WAIT, static_cast<uint16_t>(wanted), 0, jb->pCallBack->GetTime());
            jb->nTc += w;
            jbuf_print(4, "%03d GetAudio: Accumulate, new nTc %u\n", jb->nInstance, jb->nTc);
            if (jb_tdiff(jb->nTc, first->nTc) > 0) {
                jb->nTc = first->nTc;
                jbuf_print(3, "%03d GetAudio: Back Time, new nTc %u\n", jb->nInstance, jb->nTc);
            }
            *size = wanted;
            return JB_OK;
        }
        jb->nState = JB_STATE_NORMAL;
        jbuf_print(4, "%03d GetAudio: Switch to NORMAL state, nTc %u\n", jb->nInstance, jb->nTc);
    }

    jbuf_print(4, "%03d GetAudio: state Normal, nTc %u, First packet Tc %u\n", jb->nInstance, jb->nTc, first->nTc);
    const int32_t gap = jb_tdiff(first->nTc, jb->nTc);
    if (gap == 0)
        return play_oldest(jb, id, size);

    int32_t silence;
    // The gap decides the silence. For a 160-sample take, 160 or more gives 160 and 80 gives 80,
    // both keeping time with the timestamps. Other gaps jump to the packet: 81 to 159 after 160
    // samples of silence, anything below 80, overlaps included, after 80.
    if (gap >= wanted) {
        silence = wanted;
        jb->nTc += w;
    } else if (gap == kHalf) {
        silence = kHalf;
        jb->nTc += kHalf;
    } else {
        silence = gap < kHalf ? kHalf : wanted;
        ++jb->stat.nSilenceJump;
        jb->nTc = first->nTc;
    }
    ++jb->stat.nSilenceNormal;
    jb_event(jb, JB_EV_SILENCE_NORMAL, static_cast<uint16_t>(silence), 0, jb->pCallBack->GetTime());
    jbuf_print(4, "%03d GetAudio: Got Silence, size %u samples, new nTc%u\n", jb->nInstance, silence, jb->nTc);
    *size = silence;
    return JB_OK;
}

int32_t jb_get10(JitterBuffer* jb, JB_PacketId* id, int32_t* size)
{
    *id = JB_NO_PACKET;
    *size = 0;
    int32_t samples;
    if (const int32_t err = take_unit(jb, kHalf, id, size, &samples); err != JB_OK)
        return err;
    if (samples == kHalf) {
        jbuf_print(4, "%03d Get10ms: Single Packet\n", jb->nInstance);
        return JB_OK;
    }
    if (samples < kHalf)
        return refuse_size(jb, "Get10ms", samples, id, size);
    // The result is ignored on purpose: if the owner cannot split, the whole packet goes out with
    // its full size.
    split_long(jb, "Get10ms", kHalf, id, size);
    return JB_OK;
}

int32_t jb_get20(JitterBuffer* jb, JB_PacketId* id1, int32_t* size1, JB_PacketId* id2, int32_t* size2)
{
    *id1 = *id2 = JB_NO_PACKET;
    *size1 = *size2 = 0;
    int32_t samples;
    if (const int32_t err = take_unit(jb, kFull, id1, size1, &samples); err != JB_OK)
        return err;
    if (samples == kFull) {
        jbuf_print(4, "%03d Get20ms: Single Packet\n", jb->nInstance);
    } else if (samples == kHalf) {
        jbuf_print(4, "%03d Get20ms: Short Packet, call Get10ms\n", jb->nInstance);
        // The first 10 ms are already in id1; the second half may be silence, a packet or the
        // front of a split one. Silence of 80 samples followed by a 160-sample packet gives
        // silence and its first 80 samples, the rest being stored.
        return jb_get10(jb, id2, size2);
    } else if (samples < kFull) {
        return refuse_size(jb, "Get20ms", samples, id1, size1);
    } else {
        split_long(jb, "Get20ms", kFull, id1, size1);
    }
    *id2 = *id1;
    *size2 = *size1;
    return JB_OK;
}
