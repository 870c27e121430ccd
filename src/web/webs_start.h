// Web server start-up and event loop: the body of the web server thread and its stop flag.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "webserver/webs.h"

// Where and how the server listens. Port 80 needs privileges on a PC, so the default is 8080
// (then 8081 to 8085 when taken); tests use 0 (any free port).
struct WebServerSettings {
    int port = 8080;
    int retries = 5;
    // Under the working directory; an absolute path stands as it is.
    const char* webDirName = "kx7web";
    size_t formLimit = 64 * 1024;
    size_t uploadLimit = 16 * 1024 * 1024;
    // A connection that sends nothing for this long is closed.
    unsigned idleTimeoutS = 30;
};
void setWebServerSettings(const WebServerSettings& settings);
WebServerSettings webServerSettings();

// Set to 1 to end the loop, also before the loop begins; cleared when the loop has ended on it.
extern std::atomic<int> webServerStop;
// Sets the stop flag and wakes the loop at once.
void stopWebServer();
// The port the server listens on, -1 when none (any thread).
int webServerPort();

// The thread body: -1 when start-up fails, 0 after the loop has ended. bindAddress in network order;
// on another address than loopback the pages also answer on loopback (127.0.0.1), on the same port.
int runWebServer(uint32_t bindAddress);
int startWebServer(uint32_t bindAddress);
// Refuses the page templates' folder as files.
int templateGuardHandler(webs_t wp, char* urlPrefix, char* webDir, int arg, char* url, char* path, char* query);
int homePageHandler(webs_t wp, char* urlPrefix, char* webDir, int arg, char* url, char* path, char* query);
