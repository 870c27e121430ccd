// Pool of media handles: numbered entries with the RTP and RTCP port pair of one session.
#pragma once

#include <cstdint>

#include "hxl/hxl_pointer_queue.h"
#include "hxl/hxl_sync_objects.h"
#include "hxl/hxl_value_vector.h"

// Names one pool entry; the hash recognises a stale or forged handle.
struct Media_Handle {
    int32_t index;
    uint32_t hash;
};

// One pool entry.
struct Media_Record {
    uint16_t rtp_port;
    uint16_t rtcp_port;
    uint32_t hash;
    uint8_t used;
};

// Fixed set of entries handed out once each; every access checks the handle. Thread-safe.
class Media_Pool {
public:
    explicit Media_Pool(int32_t entries);
    Media_Pool(const Media_Pool&) = delete;
    Media_Pool& operator=(const Media_Pool&) = delete;

    // Entry i gets the RTP port base + 2i and the RTCP port one higher.
    void SetBasePort(uint16_t base);
    // Takes the next free entry; throws HXL_Exception "not enough media" when none is left.
    Media_Handle Alloc();
    // Throws HXL_Exception when the handle does not name an allocated entry with its hash.
    void Validate(const Media_Handle& handle);
    Media_Record GetRecord(const Media_Handle& handle);
    uint16_t GetRtpPort(const Media_Handle& handle);

private:
    HXL_Mutex mutex_;
    HXL_Pointer_Queue free_;
    HXL_Value_Vector<Media_Record> records_;
};
