// Adaptive jitter-buffer core: instance, parameters, statistics, callback interface and call interface.
#pragma once

#include <cstdint>

// Identifier of a packet held by the core. Index form: the owner's slot index;
// RTP form: the address of the packet bytes.
using JB_PacketId = uintptr_t;

// Id that stands for silence (no packet) in index-form results.
inline constexpr JB_PacketId JB_NO_PACKET = 0xFFFFFFFFu;

inline constexpr int JB_PARAM_COUNT = 16;

// Results of the core's calls.
enum : int32_t {
    JB_OK = 0,
    JB_ERR_PARAM_NUMBER = -2,
    JB_ERR_PARAM_VALUE = -3,
    JB_ERR_CORRUPTED = -5,
    JB_ERR_PACKET_SIZE = -6,
};

// Playout states.
enum : int32_t { JB_STATE_EMPTY = 0, JB_STATE_ACCUMULATE = 1, JB_STATE_NORMAL = 2 };

// Trace event codes.
enum : uint8_t {
    JB_EV_PUT = 0,
    JB_EV_PLAYED = 1,
    JB_EV_SILENCE_NORMAL = 2,
    JB_EV_SILENCE_WAIT = 3,
    JB_EV_REDUCE_DROP = 4,
    JB_EV_OVERFLOW = 5,
    JB_EV_LATE_DROP = 6,
    JB_EV_NEW_SESSION_DROP = 7,
    JB_EV_OUT_OF_RANGE = 8,
    JB_EV_FLOOR = 9,
    JB_EV_REC_DELAY = 10,
    JB_EV_JAM_END = 11,
    JB_EV_CORRUPTED = 12,
    JB_EV_DUPLICATE = 13,
};

// One trace event as handed to the owner (host byte order).
struct JB_Event {
    uint8_t nCode;
    uint8_t nInstance;
    uint16_t nSeqN;
    uint32_t nTc;
    uint32_t nValue;
};

// The packet owner's side of the core: time, freeing, splitting and trace output.
class cJB_CallBack {
public:
    virtual void Lock() { }
    virtual void Unlock() { }
    virtual uint32_t GetTime() = 0;  // current time in 1/8000 s
    // RTP form: packets named by the address of their bytes and their byte length.
    virtual void FreePacket(JB_PacketId nPacketId, int32_t nLength);
    virtual int32_t GetSamplesNumber(JB_PacketId nPacketId, int32_t nLength);
    virtual uint8_t ExtractPacket(JB_PacketId nPacketId, int32_t nLength, JB_PacketId* pId1, int32_t* pLength1,
        JB_PacketId* pId2, int32_t* pLength2, int32_t nSamples);
    virtual int32_t SplitPacket(JB_PacketId nPacketId, int32_t nLength, int32_t nSamples);
    // Index form: packets named by the owner's index, sizes in samples.
    virtual void FreePacket(uint32_t nPacketId);
    virtual uint8_t ExtractPacket(uint32_t nPacketId, uint32_t* pId1, uint32_t* pId2, int32_t nSamples);
    virtual int32_t SplitPacket(uint32_t nPacketId, int32_t nSamples);
    virtual void Reserved(uint32_t, uint32_t, uint32_t, uint32_t) { }
    virtual void TraceEvent(const JB_Event& event) { (void)event; }

protected:
    ~cJB_CallBack() = default;
};

// One held packet.
struct JB_Packet {
    JB_Packet* pNext;  // next newer packet, or next free record
    JB_Packet* pPrev;  // next older packet
    JB_PacketId nPacketId;
    int32_t nSize;  // index form: samples (> 0); RTP form: minus the byte length
    uint16_t nSeqN;
    uint32_t nTc;
    uint32_t nTime;  // arrival time
};

// Counters cleared together by a reset.
struct JB_Statistics {
    uint32_t nPut;
    uint32_t nOutOfOrder;
    uint32_t nSilenceNormal;
    uint32_t nOverflow;
    uint32_t nNewSessionDrop;
    uint32_t nLateDrop;
    uint32_t nReduceDrop;
    uint32_t nSilenceEmpty;
    uint32_t nSilenceAccumulate;
    uint32_t nPlayed;
    uint32_t nSilenceJump;
    uint32_t nDepth;
};

// One jitter buffer: the packets of one received stream in timestamp order and its playout state.
struct JitterBuffer {
    uint16_t nInstance;
    cJB_CallBack* pCallBack;
    int32_t nSize;
    JB_Packet* pPackets;
    JB_Packet* pFirst;
    JB_Packet* pLast;
    int32_t nUsed;
    JB_Packet* pFreeList;
    int32_t aParam[JB_PARAM_COUNT];
    uint32_t nFloorStep;  // 16.16 rate from parameter 4 (65536 for the smallest constant)
    uint32_t nDecayStep;  // 16.16 rate from parameter 11
    int32_t bNewSession;
    int32_t nState;
    uint32_t nTc;
    uint32_t nLastTc;
    uint32_t nFloorTc;
    int32_t nLastSeqN;
    int32_t nJamDelay;
    int32_t nFloor;
    uint32_t nFloorFrac;
    int32_t nRecDelay;
    uint32_t nRecFrac;
    int32_t bDuplicate;
    JB_Statistics stat;
    JB_PacketId nStoredId;
    int32_t nStoredSize;
    uint32_t nInsertFlags;
    int32_t bLogEnable;
    uint32_t nLogMask;
};

// Call interface. Every call but JB_Create and BufferDepth runs between the callback's Lock and Unlock.
JitterBuffer* JB_Create(cJB_CallBack* pCallBack, int32_t nSize);
void JB_Delete(JitterBuffer* jb);
// Gives every held packet back to the owner and brings the buffer to the state JB_Create gives a new one
// (a new instance number, default parameters, tracing off), keeping its memory.
void JB_Renew(JitterBuffer* jb);
int32_t SetParameter(JitterBuffer* jb, int32_t nParam, int32_t nValue);
int32_t GetParameter(JitterBuffer* jb, int32_t nParam);
int32_t SetAllParameters(JitterBuffer* jb, const int32_t aValues[JB_PARAM_COUNT]);
int32_t GetAllParameters(JitterBuffer* jb, int32_t aValues[JB_PARAM_COUNT]);
int32_t Start(JitterBuffer* jb);
int32_t Stop(JitterBuffer* jb);
int32_t LogEnable(JitterBuffer* jb, uint8_t bFlag);
int32_t LogSetMask(JitterBuffer* jb, uint32_t nMask);
int32_t PutPacket(JitterBuffer* jb, const uint8_t* pPacket, int32_t nLength);
int32_t PutPacket(JitterBuffer* jb, uint32_t nPacketId, uint32_t nTimeStamp, uint16_t nSeqN, int32_t nSamples);
int32_t ShowPacket(JitterBuffer* jb, const uint8_t* pPacket, int32_t nLength);
int32_t ShowPacket(JitterBuffer* jb, uint32_t nPacketId, uint32_t nTimeStamp, uint16_t nSeqN);
int32_t Get20ms(
    JitterBuffer* jb, const uint8_t** ppPacket1, const uint8_t** ppPacket2, int32_t* pLength1, int32_t* pLength2);
int32_t Get20ms(JitterBuffer* jb, uint32_t* pId1, uint32_t* pId2);
int32_t Get10ms(JitterBuffer* jb, const uint8_t** ppPacket, int32_t* pLength);
int32_t Get10ms(JitterBuffer* jb, uint32_t* pId);
int32_t GetAudioRTP(JitterBuffer* jb, const uint8_t** ppPacket, int32_t* pLength, int32_t nSamples);
int32_t GetAudio(JitterBuffer* jb, uint32_t* pId, int32_t* pSize, int32_t nSamples);
int32_t BufferDepth(JitterBuffer* jb);
