// Stack dump of the calling thread into the program-wide log, and its signal-safe form.
#pragma once

// Receives the lines of one dump: the two marker lines and one return address per frame.
class Stack_Dump_Sink {
public:
    virtual ~Stack_Dump_Sink() = default;
    virtual void line(const char* text) = 0;
    virtual void frame(void* address) = 0;
};

// Takes at most 20 return addresses of the calling thread and hands the sink the start marker, every
// frame but the first (the dump's own), and the end marker. A dump started while one runs writes only
// "Recurcive stack dump call" to standard output.
void stack_dump_to(Stack_Dump_Sink& sink);

// The dump as error lines of the program-wide log, each frame as its symbol text.
void stack_dump();

// The dump written straight to the descriptor with plain writes and no allocation, for use inside a
// signal handler.
void stack_dump_to_fd(int fd);
