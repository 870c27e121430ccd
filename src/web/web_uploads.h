// The uploads: the form each one feeds, the one under way, the verdict on each and its end.
#pragma once

#include <cstdint>

#include "web/mparser.h"

// What an upload to a form feeds: the multipart field taken, where its bytes go, and how the form's
// page forgets what an upload left (the one before a new upload, or one that ended before its form ran).
struct WebUpload {
    const char* field;
    MparserCallback take;
    void (*forget)();
};

// The upload a form takes, null when it takes none: the restore's and the firmware update's, or what a
// test set in their place (null gives the form its own back).
const WebUpload* webFindUpload(const char* form);
void webSetUpload(const char* form, const WebUpload* upload);

// How an upload request stands, kept with the request from its first block: taken (it holds the
// upload parser until it is over), refused (not from the login by POST with the session's form token,
// or to a form that takes none) or busy (another upload was under way). Blocks of an upload not taken
// go nowhere.
enum WebUploadMark { kUploadUnjudged = 0, kUploadTaken, kUploadRefused, kUploadBusy };

// Judges an upload at its first block; when it is taken, its form's page forgets what an earlier upload
// left and the parser is armed for the form. Web server thread; takes the request lock.
WebUploadMark webJudgeUpload(unsigned long requestId, uint32_t callerIP, const char* method, const char* cookie,
    const char* token, const char* form);
// Gives the upload parser to the request for the form (as a taken upload has it); false when the form
// takes no upload or another upload is under way. Called with the request lock held.
bool webStartUpload(unsigned long requestId, const char* form);
// Whether the request is answered busy rather than dispatched: an upload that came while another was
// under way, or a request for a form that takes uploads other than the upload under way.
bool webUploadBusy(unsigned long requestId, int mark, const char* form);
// The request is answered: when it held the parser, what its form did not take is forgotten and the
// parser is free for the next upload. Called with the request lock held.
void webUploadDone(unsigned long requestId);
// The request is over, answered or not (its connection closed first): as webUploadDone. Web server
// thread; takes the request lock.
void webUploadEnded(unsigned long requestId);
// Forgets the upload under way without a word (tests: a restart of the phone).
void webResetUploads();
