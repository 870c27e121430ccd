// The glue between the embedded web server and the program: handlers, hooks and request access.
#pragma once

#include <cstdint>

#include "webserver/webs.h"

int webUrlHandler(webs_t wp, char* urlPrefix, char* webDir, int arg, char* url, char* path, char* query);
// Passes an upload block on to webUploadHook when the upload holds the parser (web_uploads.h).
int webUploadSink(webs_t wp, const char* data, int length);
// Frees the parser when the upload that held it is over.
void webUploadEnd(webs_t wp);
void webErrorGlue(int type, char* text);
void webTraceGlue(int level, char* text);
// A request variable with its length: the bytes as they were sent, NUL bytes included.
const char* webGetVarBytes(webs_t wp, const char* name, const char* def, size_t* length);
int webWrite(webs_t wp, const char* format);
int webWriteBlock(webs_t wp, const char* data, int length);
void webDone(webs_t wp, int code);
bool webIsValid(webs_t wp);
const char* webGetQuery(webs_t wp);
const char* webGetDir(webs_t wp);
int webGetSocket(webs_t wp);
const char* webGetMethod(webs_t wp);
const char* webGetCookie(webs_t wp, const char* name);
void webAddHeader(webs_t wp, const char* name, const char* value);
