// Internal operations of the jitter-buffer core shared by its store and its playout code.
#pragma once

#include "rtp/jitter_buffer.h"
#include "rtp/jbuf_trace.h"

// Signed differences: timestamps and times wrap at 32 bits, sequence numbers at 16.
inline int32_t jb_tdiff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }
inline int16_t jb_sdiff(uint32_t a, uint32_t b) { return static_cast<int16_t>(static_cast<uint16_t>(a - b)); }

// Raises a trace event when tracing is on and the code is in the mask.
void jb_event(JitterBuffer* jb, uint8_t code, uint16_t value16, uint32_t ts, uint32_t value);

// Clears the playout state, the lists and the statistics.
void jb_reset(JitterBuffer* jb);

// Links a new packet into the play list in order; null when the pool is exhausted or it is a duplicate.
JB_Packet* jb_insert(JitterBuffer* jb, JB_PacketId id, uint32_t ts, uint16_t seq, int32_t size, uint32_t time);
// Unlinks the oldest packet without freeing it (it was handed out).
void jb_pop_oldest(JitterBuffer* jb);
// Frees a listed packet through the owner and unlinks it.
void jb_release(JitterBuffer* jb, JB_Packet* p);
// Frees and unlinks the oldest packet because the pool ran out.
int32_t jb_drop_oldest(JitterBuffer* jb);
// Hands a packet back to the owner in the form its size sign gives; silence frees nothing.
void jb_free_packet(JitterBuffer* jb, JB_PacketId id, int32_t size);
// Samples of a packet: the size when positive, the owner's count for an RTP-form size.
int32_t jb_samples(JitterBuffer* jb, JB_PacketId id, int32_t size);
// Splits a packet through the owner into `samples` and the rest.
bool jb_extract(JitterBuffer* jb, JB_PacketId id, int32_t size, int32_t samples, JB_PacketId* id1, int32_t* size1,
    JB_PacketId* id2, int32_t* size2);

// Playout: the put and the takes, without locking or call traces.
int32_t jb_put(JitterBuffer* jb, JB_PacketId id, uint32_t ts, uint16_t seq, int32_t size);
int32_t jb_get_audio(JitterBuffer* jb, int32_t wanted, JB_PacketId* id, int32_t* size);
int32_t jb_get10(JitterBuffer* jb, JB_PacketId* id, int32_t* size);
int32_t jb_get20(JitterBuffer* jb, JB_PacketId* id1, int32_t* size1, JB_PacketId* id2, int32_t* size2);
