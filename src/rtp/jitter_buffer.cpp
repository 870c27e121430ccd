// Jitter-buffer core: creation, parameters, callback defaults, packet store and the call interface.
#include "rtp/jitter_buffer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "rtp/jitter_buffer_store.h"

namespace {

// Indexed by parameter number. Entries 4 and 11 are the time constants behind nFloorStep and
// nDecayStep, and entry 8 is the starting value of nRecDelay.
constexpr int32_t kDefaultParams[JB_PARAM_COUNT] = {
    800, 320, 0, 2400, 240, 2400, 2400, 768, 160, 8, 320, 240, 3200, 20, 320, 0};
// Limits of parameters 4 and 11. The lower one also keeps zero out of the division in reciprocal;
// at the upper one the rounded rate is still 1, so a step never becomes 0.
constexpr int32_t kMinTimeConstant = 8;
constexpr int32_t kMaxTimeConstant = 524287;

// Labels the instances in trace lines; only its low 8 bits are shown.
std::atomic<uint16_t> g_instance_counter {0};

// 16.16 rate of 8/T samples per millisecond: 2^19 / T rounded. 65536 for T = 8.
uint32_t reciprocal(int32_t t) { return ((2147483648u / static_cast<uint32_t>(t)) + 2048u) >> 12; }

// Brackets one call with the owner's Lock and Unlock.
class CallLock {
public:
    // Keeps the callback pointer and not the buffer, so Unlock still works after JB_Delete has
    // destroyed the buffer. Owner callbacks made during a call run between Lock and Unlock;
    // calling the interface from inside one would lock a second time.
    explicit CallLock(cJB_CallBack* cb)
        : cb_(cb)
    {
        cb_->Lock();
    }
    ~CallLock() { cb_->Unlock(); }
    CallLock(const CallLock&) = delete;
    CallLock& operator=(const CallLock&) = delete;

private:
    cJB_CallBack* cb_;
};

// Checks and stores one parameter; the caller holds the lock. A refused number or value leaves the
// buffer as it was.
int32_t set_one_param(JitterBuffer* jb, int32_t n, int32_t value)
{
    jbuf_print(3, "%03d SetOneParam #%d = %d\n", jb->nInstance, n, value);
    if (n < 0 || n >= JB_PARAM_COUNT) {
        jbuf_print(1, "%03d SetOneParam: wrong parameter #%d\n", jb->nInstance, n);
        return JB_ERR_PARAM_NUMBER;
    }
    bool valid = value >= 0;
    // These two are divisors in reciprocal and have a narrower range than the others, which just
    // have to be non-negative.
    if ((n == 4 || n == 11) && (value < kMinTimeConstant || value > kMaxTimeConstant))
        valid = false;
    if (!valid) {
        jbuf_print(1, "%03d SetOneParam: wrong parameter value #%d = %d\n", jb->nInstance, n, value);
        return JB_ERR_PARAM_VALUE;
    }
    jb->aParam[n] = value;
    // The steps are derived from the parameters and must change together with them. For example,
    // 240 gives 2^19 / 240 = 2184.5, rounded to 2185.
    if (n == 4)
        jb->nFloorStep = reciprocal(value);
    else if (n == 11)
        jb->nDecayStep = reciprocal(value);
    return JB_OK;
}

// Every combination of valid parameters is accepted as a whole.
int32_t validate_all(const JitterBuffer*) { return JB_OK; }

// Takes p out of the ordered list. A missing neighbour means p was at that end, so pFirst or pLast
// moves instead. The links of p itself stay as they were.
void unlink(JitterBuffer* jb, JB_Packet* p)
{
    if (p->pPrev)
        p->pPrev->pNext = p->pNext;
    else
        jb->pFirst = p->pNext;
    if (p->pNext)
        p->pNext->pPrev = p->pPrev;
    else
        jb->pLast = p->pPrev;
}

// Pushes the record onto the free list, which is chained through pNext alone. This overwrites the
// links, so a record that is in the ordered list must go through unlink first.
void put_free(JitterBuffer* jb, JB_Packet* p)
{
    p->pPrev = nullptr;
    p->pNext = jb->pFreeList;
    jb->pFreeList = p;
}

// Gives every held packet and the stored remainder back to the owner.
void free_all(JitterBuffer* jb)
{
    // Walking on after the hand-back works because the records live in the pPackets array; just
    // the owner's packet is given up here.
    for (JB_Packet* p = jb->pFirst; p; p = p->pNext)
        jb_free_packet(jb, p->nPacketId, p->nSize);
    // The records are not put on the free list and nUsed keeps its count, so a caller that goes on
    // using the buffer must follow with jb_reset.
    jb->pFirst = jb->pLast = nullptr;
    // Needs no test for an empty remainder, since jb_free_packet ignores JB_NO_PACKET.
    jb_free_packet(jb, jb->nStoredId, jb->nStoredSize);
    jb->nStoredId = JB_NO_PACKET;
}

// Silence of an index-form result, or the packet's own id.
uint32_t index_id(JB_PacketId id) { return static_cast<uint32_t>(id); }

// RTP-form result: the packet address (null for silence) and its byte length.
void rtp_result(JB_PacketId id, int32_t size, const uint8_t** packet, int32_t* length)
{
    if (id == JB_NO_PACKET) {
        *packet = nullptr;
        *length = 0;
    } else {
        *packet = reinterpret_cast<const uint8_t*>(id);
        *length = size < 0 ? -size : size;
    }
}

}  // namespace

// ---- callback defaults ----------------------------------------------------------------------

void cJB_CallBack::FreePacket(JB_PacketId, int32_t)
{
    // jb_free_packet chooses this form for negative sizes and the index form for the rest, so an
    // owner overrides the form that matches how it puts packets in.
    jbuf_print(1, "Function: FreePacket (RTP form) - is not implemented\n");
}

int32_t cJB_CallBack::GetSamplesNumber(JB_PacketId, int32_t)
{
    jbuf_print(1, "Function: GetSamplesNumber (RTP form) - is not implemented\n");
    return 0;
}

uint8_t cJB_CallBack::ExtractPacket(JB_PacketId, int32_t, JB_PacketId*, int32_t*, JB_PacketId*, int32_t*, int32_t)
{
    // The 0 makes jb_extract report failure, and the outputs are left as the caller set them.
    jbuf_print(1, "Function: ExtractPacket (RTP form) - is not implemented\n");
    return 0;
}

int32_t cJB_CallBack::SplitPacket(JB_PacketId, int32_t, int32_t)
{
    jbuf_print(1, "Function: SplitPacket (RTP form) - is not implemented\n");
    return -1;
}

void cJB_CallBack::FreePacket(uint32_t) { jbuf_print(1, "Function: FreePacket (Index form) - is not implemented\n"); }

uint8_t cJB_CallBack::ExtractPacket(uint32_t, uint32_t*, uint32_t*, int32_t)
{
    jbuf_print(1, "Function: ExtractPacket (Index form) - is not implemented\n");
    return 0;
}

int32_t cJB_CallBack::SplitPacket(uint32_t, int32_t)
{
    jbuf_print(1, "Function: SplitPacket (Index form) - is not implemented\n");
    return -1;
}

// ---- store ----------------------------------------------------------------------------------

void jb_event(JitterBuffer* jb, uint8_t code, uint16_t value16, uint32_t ts, uint32_t value)
{
    // Bit number code of the mask lets an event through: mask 0x5 passes codes 0 and 2. Codes must
    // stay below 32 for the shift to be defined.
    if (!jb->bLogEnable || !(jb->nLogMask & (1u << code)))
        return;
    JB_Event ev {code, static_cast<uint8_t>(jb->nInstance & 0xFF), value16, ts, value};
    jb->pCallBack->TraceEvent(ev);
}

// Empties the buffer without calling the owner, so held packets must have been handed back before,
// as Start does with free_all. Parameters, derived steps and log settings are kept.
void jb_reset(JitterBuffer* jb)
{
    jb->pFirst = jb->pLast = nullptr;
    // Must be cleared together with nUsed: records are handed out again from the start of the
    // array, and a leftover free list would hand out the same ones twice.
    jb->pFreeList = nullptr;
    jb->nUsed = 0;
    jb->bNewSession = 1;
    jb->nState = JB_STATE_EMPTY;
    jb->nRecDelay = jb->aParam[8];
    jb->nStoredId = JB_NO_PACKET;
    jb->nStoredSize = 0;
    jb->nInsertFlags = 0;
    jb->stat = JB_Statistics {};
    jbuf_print(4, "%03d Clear Statistics\n", jb->nInstance);
}

// Puts a packet into the list ordered by timestamp, then sequence number. A null result has two
// meanings, told apart by bDuplicate: 1 for a duplicate, whose packet has already gone back to the
// owner, and 0 for a full buffer, where the packet is still the caller's concern.
JB_Packet* jb_insert(JitterBuffer* jb, JB_PacketId id, uint32_t ts, uint16_t seq, int32_t size, uint32_t time)
{
    jb->nInsertFlags = 0;
    JB_Packet* p;
    // Returned records are reused before untouched ones. nUsed therefore counts the array records
    // ever handed out since the reset, not the packets held now.
    if (jb->pFreeList) {
        p = jb->pFreeList;
        jb->pFreeList = p->pNext;
    } else if (jb->nUsed < jb->nSize) {
        p = &jb->pPackets[jb->nUsed++];
    } else {
        jb->bDuplicate = 0;
        return nullptr;
    }
    p->nPacketId = id;
    p->nSize = size;
    p->nSeqN = seq;
    p->nTc = ts;
    p->nTime = time;
    p->pNext = p->pPrev = nullptr;

    JB_Packet* last = jb->pLast;
    if (!last) {
        jb->pFirst = jb->pLast = p;
        return p;
    }
    // The usual case: a later timestamp with a sequence number that has not gone back is appended
    // without a search.
    if (jb_tdiff(ts, last->nTc) >= 1 && jb_sdiff(seq, last->nSeqN) >= 0) {
        p->pPrev = last;
        last->pNext = p;
        jb->pLast = p;
        return p;
    }
    // Bit 0 records that the packet did not take the plain append path, even if the search below
    // ends up placing it last.
    jb->nInsertFlags |= 1;
    JB_Packet* v = last;
    // Walks from the newest back to the first packet that is not later than the new one. With 160,
    // 480 held and 320 arriving, it passes 480 and stops at 160. If all are later, v ends as null.
    while (v) {
        const int32_t dt = jb_tdiff(ts, v->nTc);
        if (!(dt < 0 || (dt == 0 && jb_sdiff(seq, v->nSeqN) < 0)))
            break;
        v = v->pPrev;
    }
    // An equal packet can only be found at v, because the walk stops on equality. The new arrival
    // is given back and the held one stays.
    if (v && v->nTc == ts && v->nSeqN == seq) {
        jb->bDuplicate = 1;
        jb_free_packet(jb, id, size);
        put_free(jb, p);
        return nullptr;
    }
    if (v) {  // after v
        p->pPrev = v;
        p->pNext = v->pNext;
        if (v->pNext)
            v->pNext->pPrev = p;
        else
            jb->pLast = p;
        v->pNext = p;
    } else {  // as the oldest
        // The list is not empty on this path, so pFirst can be dereferenced; pPrev of the new
        // record is already null.
        p->pNext = jb->pFirst;
        jb->pFirst->pPrev = p;
        jb->pFirst = p;
    }
    return p;
}

// Recycles the record without telling the owner, unlike jb_release. The caller must already have
// freed the packet or taken over its id.
void jb_pop_oldest(JitterBuffer* jb)
{
    JB_Packet* p = jb->pFirst;
    if (!p)
        return;
    unlink(jb, p);
    put_free(jb, p);
}

void jb_release(JitterBuffer* jb, JB_Packet* p)
{
    // The id and size are read before the record goes back to the free list.
    jb_free_packet(jb, p->nPacketId, p->nSize);
    unlink(jb, p);
    put_free(jb, p);
}

int32_t jb_drop_oldest(JitterBuffer* jb)
{
    JB_Packet* p = jb->pFirst;
    if (!p)
        return JB_ERR_CORRUPTED;
    // Event and trace line come first, while the record still describes the packet being dropped.
    jb_event(jb, JB_EV_OVERFLOW, p->nSeqN, p->nTc, jb->pCallBack->GetTime());
    jbuf_print(1, "%03d Jitter Buffer Overflow, drop first packet #%lu: timestamp %u, seqn %u\n", jb->nInstance,
        static_cast<unsigned long>(p->nPacketId), p->nTc, p->nSeqN);
    jb_free_packet(jb, p->nPacketId, p->nSize);
    jb_pop_oldest(jb);
    // The buffer's time moves up to the packet that is now the oldest; if none is left, nTc keeps
    // its value.
    if (jb->pFirst)
        jb->nTc = jb->pFirst->nTc;
    jbuf_print(4, "%03d New nTc %u\n", jb->nInstance, jb->nTc);
    return JB_OK;
}

// The sign of size tells the two packet forms apart: negative is an RTP packet of -size bytes,
// otherwise it is an index packet of size samples. An id of JB_NO_PACKET is ignored.
void jb_free_packet(JitterBuffer* jb, JB_PacketId id, int32_t size)
{
    if (id == JB_NO_PACKET)
        return;
    jbuf_print(4, "%03d Free Packet #%lu(%d)\n", jb->nInstance, static_cast<unsigned long>(id), size);
    if (size < 0)
        jb->pCallBack->FreePacket(id, -size);
    else
        jb->pCallBack->FreePacket(static_cast<uint32_t>(id));
}

int32_t jb_samples(JitterBuffer* jb, JB_PacketId id, int32_t size)
{
    // Index packets carry their sample count as the size; for RTP packets the owner has to work it
    // out from the contents.
    if (size >= 0)
        return size;
    return jb->pCallBack->GetSamplesNumber(id, -size);
}

// Has the owner split a packet into a first part of the given samples and a remainder. The result
// is false when the callback returns 0.
bool jb_extract(JitterBuffer* jb, JB_PacketId id, int32_t size, int32_t samples, JB_PacketId* id1, int32_t* size1,
    JB_PacketId* id2, int32_t* size2)
{
    if (size <= 0) {
        int32_t len1 = 0, len2 = 0;
        // The callback deals in positive byte lengths; they are negated afterwards so that both
        // parts remain marked as RTP form.
        const uint8_t ok = jb->pCallBack->ExtractPacket(id, -size, id1, &len1, id2, &len2, samples);
        *size1 = -len1;
        *size2 = -len2;
        return ok != 0;
    }
    uint32_t i1 = index_id(JB_NO_PACKET), i2 = index_id(JB_NO_PACKET);
    // The index callback returns ids alone, so the sizes are computed here: 320 samples cut at 160
    // give 160 and 160.
    const uint8_t ok = jb->pCallBack->ExtractPacket(static_cast<uint32_t>(id), &i1, &i2, samples);
    *id1 = i1;
    *id2 = i2;
    *size1 = samples;
    *size2 = size - samples;
    return ok != 0;
}

// ---- call interface -------------------------------------------------------------------------

namespace {
// The state of a new buffer over a zeroed record and zeroed packet records: a new instance number, the
// default parameters, tracing off, empty lists.
void init_buffer(JitterBuffer* jb, cJB_CallBack* pCallBack, int32_t nSize, JB_Packet* pPackets)
{
    jb->pPackets = pPackets;
    // Just the low 8 bits are kept, so the labels repeat after 256 buffers. Renewing a buffer
    // takes a new number too.
    jb->nInstance = static_cast<uint16_t>(g_instance_counter.fetch_add(1) & 0xFF);
    jb->pCallBack = pCallBack;
    jb->nSize = nSize;
    jb->bLogEnable = 0;
    jb->nLogMask = 0xFFFFFFFFu;
    // The defaults must be in place before the steps are derived and before jb_reset, which reads
    // parameter 8.
    std::memcpy(jb->aParam, kDefaultParams, sizeof(kDefaultParams));
    jb->nFloorStep = reciprocal(jb->aParam[4]);
    jb->nDecayStep = reciprocal(jb->aParam[11]);
    jb_reset(jb);
}
}  // namespace

// Returns null for a missing callback, a size below 1 or a failed allocation. The callback object
// is not owned and must outlive the buffer.
JitterBuffer* JB_Create(cJB_CallBack* pCallBack, int32_t nSize)
{
    if (!pCallBack || nSize < 1)
        return nullptr;
    auto* jb = new (std::nothrow) JitterBuffer {};
    if (!jb)
        return nullptr;
    auto* packets = new (std::nothrow) JB_Packet[static_cast<size_t>(nSize)] {};
    if (!packets) {
        // The record array could not be had, so the buffer record is released before giving up.
        delete jb;
        return nullptr;
    }
    init_buffer(jb, pCallBack, nSize, packets);
    jbuf_print(4, "%03d JitterBuffer %lX created, pCallBack = %lX, size %d\n", jb->nInstance,
        reinterpret_cast<unsigned long>(jb), reinterpret_cast<unsigned long>(pCallBack), nSize);
    return jb;
}

// Brings the buffer back to its newly created state in the same memory. Unlike Start, it also
// restores default parameters and log settings.
void JB_Renew(JitterBuffer* jb)
{
    // These three are saved because the whole record is overwritten below; losing packets would
    // leak the array.
    cJB_CallBack* cb = jb->pCallBack;
    const int32_t size = jb->nSize;
    JB_Packet* packets = jb->pPackets;
    {
        CallLock lock(cb);
        free_all(jb);
    }
    *jb = JitterBuffer {};
    std::fill_n(packets, size, JB_Packet {});
    init_buffer(jb, cb, size, packets);
    jbuf_print(4, "%03d JitterBuffer %lX renewed, pCallBack = %lX, size %d\n", jb->nInstance,
        reinterpret_cast<unsigned long>(jb), reinterpret_cast<unsigned long>(cb), size);
}

void JB_Delete(JitterBuffer* jb)
{
    if (!jb)
        return;
    cJB_CallBack* cb = jb->pCallBack;
    // Declared after cb and released at the end of the function, when jb is already gone.
    CallLock lock(cb);
    free_all(jb);
    jbuf_print(4, "%03d JitterBuffer %lX deleted\n", jb->nInstance, reinterpret_cast<unsigned long>(jb));
    delete[] jb->pPackets;
    delete jb;
}

int32_t SetParameter(JitterBuffer* jb, int32_t nParam, int32_t nValue)
{
    CallLock lock(jb->pCallBack);
    int32_t err = set_one_param(jb, nParam, nValue);
    if (err == JB_OK)
        err = validate_all(jb);
    jbuf_print(4, "%03d Set Parameter %d to %d, (err=%d)\n", jb->nInstance, nParam, nValue, err);
    return err;
}

int32_t GetParameter(JitterBuffer* jb, int32_t nParam)
{
    CallLock lock(jb->pCallBack);
    int32_t value;
    if (nParam < 0 || nParam >= JB_PARAM_COUNT) {
        jbuf_print(1, "%03d GetOneParam: wrong parameter #%d\n", jb->nInstance, nParam);
        value = JB_ERR_PARAM_NUMBER;
    } else {
        value = jb->aParam[nParam];
        jbuf_print(3, "%03d GetOneParam #%d = %d\n", jb->nInstance, nParam, value);
    }
    // Stored parameters are non-negative because set_one_param refuses anything else, so a
    // negative result is an error code.
    jbuf_print(4, "%03d Get Parameter %d, value = %d, (err=%d)\n", jb->nInstance, nParam, value, value < 0 ? value : 0);
    return value;
}

// Applies the values in order and stops at the first refusal; those before it stay in force. If
// entry 4 is refused, entries 0 to 3 are new and 4 to 15 are unchanged.
int32_t SetAllParameters(JitterBuffer* jb, const int32_t aValues[JB_PARAM_COUNT])
{
    CallLock lock(jb->pCallBack);
    for (int32_t n = 0; n < JB_PARAM_COUNT; ++n) {
        const int32_t err = set_one_param(jb, n, aValues[n]);
        if (err < 0) {
            jbuf_print(2, "%03d SetAllParameters failed, prm #%d, value %d\n", jb->nInstance, n, aValues[n]);
            return err;
        }
    }
    const int32_t err = validate_all(jb);
    jbuf_print(4, "%03d SetAllParameters, result of validation is %d\n", jb->nInstance, err);
    return err;
}

int32_t GetAllParameters(JitterBuffer* jb, int32_t aValues[JB_PARAM_COUNT])
{
    CallLock lock(jb->pCallBack);
    // The caller's array must have room for JB_PARAM_COUNT values.
    std::memcpy(aValues, jb->aParam, sizeof(jb->aParam));
    jbuf_print(4, "%03d GetAllParameters done\n", jb->nInstance);
    return JB_OK;
}

int32_t Start(JitterBuffer* jb)
{
    CallLock lock(jb->pCallBack);
    free_all(jb);  // the owner gets its packets back before the lists are emptied
    jb_reset(jb);
    jbuf_print(4, "%03d Start (err=%d)\n", jb->nInstance, JB_OK);
    return JB_OK;
}

// Changes no state: packets stay held until Start, JB_Renew or JB_Delete hands them back, or
// normal use removes them.
int32_t Stop(JitterBuffer* jb)
{
    CallLock lock(jb->pCallBack);
    jbuf_print(4, "%03d Stop (err=%d)\n", jb->nInstance, JB_OK);
    return JB_OK;
}

int32_t LogEnable(JitterBuffer* jb, uint8_t bFlag)
{
    CallLock lock(jb->pCallBack);
    // Controls the events sent by jb_event; the jbuf_print lines do not depend on it.
    jb->bLogEnable = bFlag;
    jbuf_print(4, "%03d LogEnable = %d (err=%d)\n", jb->nInstance, bFlag, JB_OK);
    return JB_OK;
}

int32_t LogSetMask(JitterBuffer* jb, uint32_t nMask)
{
    CallLock lock(jb->pCallBack);
    jb->nLogMask = nMask;
    jbuf_print(4, "%03d LogSetMask = %X (err=%d)\n", jb->nInstance, nMask, JB_OK);
    return JB_OK;
}

int32_t PutPacket(JitterBuffer* jb, const uint8_t* pPacket, int32_t nLength)
{
    CallLock lock(jb->pCallBack);
    constexpr int32_t kRtpHeader = 12;
    if (!pPacket || nLength < kRtpHeader) {
        jbuf_print(1, "%03d PutPacket: packet of %d bytes has no RTP header\n", jb->nInstance, nLength);
        return JB_ERR_PARAM_VALUE;
    }
    // Sequence number and timestamp stand in network byte order at offsets 2 and 4 of the RTP
    // header. Timestamp bytes 00 00 01 40, for example, read as 320.
    const uint16_t seq = static_cast<uint16_t>((pPacket[2] << 8) | pPacket[3]);
    const uint32_t ts =
        (uint32_t {pPacket[4]} << 24) | (uint32_t {pPacket[5]} << 16) | (uint32_t {pPacket[6]} << 8) | pPacket[7];
    // The address itself serves as the packet id and no bytes are copied here, so the memory must
    // stay valid while the buffer holds the packet. The negated length marks the RTP form.
    const int32_t err = jb_put(jb, reinterpret_cast<JB_PacketId>(pPacket), ts, seq, -nLength);
    jbuf_print(4, "%03d PutPacket %lX, Length %d, Time = %u (err=%d)\n", jb->nInstance,
        reinterpret_cast<unsigned long>(pPacket), nLength, jb->pCallBack->GetTime(), err);
    return err;
}

int32_t PutPacket(JitterBuffer* jb, uint32_t nPacketId, uint32_t nTimeStamp, uint16_t nSeqN, int32_t nSamples)
{
    CallLock lock(jb->pCallBack);
    // nSamples is passed on as the size and has to be non-negative, since a negative size would be
    // taken for an RTP packet.
    const int32_t err = jb_put(jb, nPacketId, nTimeStamp, nSeqN, nSamples);
    jbuf_print(3, "%03d PutPacket %d, TimeStamp %u, SeqNum %d, Samples %d, Time %u (err=%d)\n", jb->nInstance,
        nPacketId, nTimeStamp, nSeqN, nSamples, jb->pCallBack->GetTime(), err);
    return err;
}

int32_t ShowPacket(JitterBuffer* jb, const uint8_t* pPacket, int32_t nLength)
{
    CallLock lock(jb->pCallBack);
    jbuf_print(4, "%03d ShowPacket %lX, lth %d, time %u, not implemented\n", jb->nInstance,
        reinterpret_cast<unsigned long>(pPacket), nLength, jb->pCallBack->GetTime());
    return JB_OK;
}

int32_t ShowPacket(JitterBuffer* jb, uint32_t nPacketId, uint32_t nTimeStamp, uint16_t nSeqN)
{
    CallLock lock(jb->pCallBack);
    jbuf_print(4, "%03d ShowPacket %d, Timestamp %u, SeqNum %d, Time %u, not implemented\n", jb->nInstance, nPacketId,
        nTimeStamp, nSeqN, jb->pCallBack->GetTime());
    return JB_OK;
}

int32_t Get20ms(
    JitterBuffer* jb, const uint8_t** ppPacket1, const uint8_t** ppPacket2, int32_t* pLength1, int32_t* pLength2)
{
    CallLock lock(jb->pCallBack);
    JB_PacketId id1, id2;
    int32_t size1, size2;
    const int32_t err = jb_get20(jb, &id1, &size1, &id2, &size2);
    rtp_result(id1, size1, ppPacket1, pLength1);
    if (id2 == id1 && id1 != JB_NO_PACKET) {
        *ppPacket2 = *ppPacket1;  // one packet covers the 20 ms; length 2 is left alone
    } else {
        rtp_result(id2, size2, ppPacket2, pLength2);
    }
    // The trace takes the second length from size2, because *pLength2 is not written when one
    // packet covers both halves.
    jbuf_print(4, "%03d Get20ms: Packet1 %lX, Lth1 %d, Packet2 %lX, Lth2 %d (err=%d)\n", jb->nInstance,
        reinterpret_cast<unsigned long>(*ppPacket1), *pLength1, reinterpret_cast<unsigned long>(*ppPacket2),
        size2 < 0 ? -size2 : size2, err);
    return err;
}

int32_t Get20ms(JitterBuffer* jb, uint32_t* pId1, uint32_t* pId2)
{
    CallLock lock(jb->pCallBack);
    JB_PacketId id1, id2;
    int32_t size1, size2;
    const int32_t err = jb_get20(jb, &id1, &size1, &id2, &size2);
    *pId1 = index_id(id1);
    *pId2 = index_id(id2);
    jbuf_print(
        3, "%03d Get20ms: Packet1 %d/%d, Packet2 %d/%d (err=%d)\n", jb->nInstance, *pId1, size1, *pId2, size2, err);
    return err;
}

int32_t Get10ms(JitterBuffer* jb, const uint8_t** ppPacket, int32_t* pLength)
{
    CallLock lock(jb->pCallBack);
    JB_PacketId id;
    int32_t size;
    const int32_t err = jb_get10(jb, &id, &size);
    // For silence the caller gets a null packet and length 0, whatever size was reported.
    rtp_result(id, size, ppPacket, pLength);
    jbuf_print(4, "%03d Get10ms: Packet %lX, Lth %d (err=%d)\n", jb->nInstance,
        reinterpret_cast<unsigned long>(*ppPacket), *pLength, err);
    return err;
}

int32_t Get10ms(JitterBuffer* jb, uint32_t* pId)
{
    CallLock lock(jb->pCallBack);
    JB_PacketId id;
    int32_t size;
    const int32_t err = jb_get10(jb, &id, &size);
    *pId = index_id(id);
    jbuf_print(3, "%03d Get10ms: Packet %d/%d (err=%d)\n", jb->nInstance, *pId, size, err);
    return err;
}

int32_t GetAudioRTP(JitterBuffer* jb, const uint8_t** ppPacket, int32_t* pLength, int32_t nSamples)
{
    CallLock lock(jb->pCallBack);
    JB_PacketId id;
    int32_t size;
    const int32_t err = jb_get_audio(jb, nSamples, &id, &size);
    int32_t silence = 0;
    // For silence the length output carries the size of the gap instead of the 0 that rtp_result
    // would write, so callers must look at the packet pointer before reading the length.
    if (id == JB_NO_PACKET) {
        *ppPacket = nullptr;
        *pLength = silence = size;
    } else {
        rtp_result(id, size, ppPacket, pLength);
    }
    jbuf_print(4, "%03d GetAudioRTP: Packet %lX, Lth %d, SizeOfSilence %d (err=%d)\n", jb->nInstance,
        reinterpret_cast<unsigned long>(*ppPacket), *pLength, silence, err);
    return err;
}

int32_t GetAudio(JitterBuffer* jb, uint32_t* pId, int32_t* pSize, int32_t nSamples)
{
    CallLock lock(jb->pCallBack);
    JB_PacketId id;
    // pSize is filled directly by jb_get_audio; when the id is JB_NO_PACKET it holds the silence
    // size.
    const int32_t err = jb_get_audio(jb, nSamples, &id, pSize);
    *pId = index_id(id);
    jbuf_print(4, "%03d GetAudio: Packet %d, silence size %d(suggested %d) (err=%d)\n", jb->nInstance, *pId,
        id == JB_NO_PACKET ? *pSize : 0, nSamples, err);
    return err;
}

int32_t BufferDepth(JitterBuffer* jb)
{
    // Reports the depth kept in the statistics, without counting the list.
    const int32_t depth = static_cast<int32_t>(jb->stat.nDepth);
    jbuf_print(4, "%03d BufferDepth %d\n", jb->nInstance, depth);
    return depth;
}
