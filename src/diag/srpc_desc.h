// Call descriptors of the RPC framework and the little-endian fields of argument and result records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace VF_Srpc {

class Srpc;
class SrpcConn;

// Record fields: stored little-endian, byte by byte, whatever the host.
struct SrpcU8 {
    uint8_t b[1] = {0};
    void set(uint8_t v) { b[0] = v; }
    uint8_t get() const { return b[0]; }
};
struct SrpcU16 {
    uint8_t b[2] = {0, 0};
    void set(uint16_t v)
    {
        b[0] = static_cast<uint8_t>(v);
        b[1] = static_cast<uint8_t>(v >> 8);
    }
    uint16_t get() const { return static_cast<uint16_t>(b[0] | (b[1] << 8)); }
};
struct SrpcU32 {
    uint8_t b[4] = {0, 0, 0, 0};
    void set(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            b[i] = static_cast<uint8_t>(v >> (8 * i));
    }
    uint32_t get() const { return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24); }
};
// N bytes: at most N-1 characters; the last byte stays 0.
template <size_t N> struct SrpcText {
    char b[N] = {};
    void set(const char* text)
    {
        size_t n = text ? strnlen(text, N - 1) : 0;
        std::memcpy(b, text, n);
        std::memset(b + n, 0, N - n);
    }
    const char* get() const { return b; }
};

// Built-in test calls.
struct SrpcTestArg {
    SrpcU8 value;
};
struct SrpcTestResult {
    SrpcU16 value;
};

// Records of the unit-test link.
struct UtmReportRec {
    SrpcU16 zero0;
    SrpcU16 zero2;
    SrpcU16 code;
    uint8_t pad6[2] = {0, 0};
    SrpcU32 zero8;
    SrpcText<1025> text;
    uint8_t pad1037[3] = {0, 0, 0};
};
struct UtmRegisterRec {
    SrpcU16 app_id;
    SrpcU16 zero;
    SrpcU16 instance;
    SrpcU8 one;
    SrpcText<257> device_id;
};
struct UtmQueryRec {
    SrpcU16 reply_port;
    SrpcU16 app_id;
    SrpcU16 instance;
    SrpcText<257> device_id;
    uint8_t pad263[1] = {0};
};
struct UtmQueryReplyRec {
    SrpcU16 app_id;
    SrpcU16 instance;
    SrpcU8 one;
    SrpcText<257> device_id;
    SrpcText<13> mac;
    uint8_t pad275[1] = {0};
};
struct UtmAddressRec {
    SrpcU32 address;
    SrpcU16 port;
    uint8_t pad6[2] = {0, 0};
};
struct UtmInstanceRec {
    SrpcU16 instance;
};
struct UtmCommandRec {
    SrpcText<257> line;
};
struct UtmLogControlRec {
    SrpcU8 operation;
    SrpcU8 action;
    SrpcU16 codes[256];
};
struct UtmResult16 {
    SrpcU16 value;
};
struct ScmdResult {
    SrpcText<1025> text;
};

static_assert(sizeof(UtmReportRec) == 1040 && offsetof(UtmReportRec, zero8) == 8 && offsetof(UtmReportRec, text) == 12);
static_assert(
    sizeof(UtmRegisterRec) == 264 && offsetof(UtmRegisterRec, one) == 6 && offsetof(UtmRegisterRec, device_id) == 7);
static_assert(sizeof(UtmQueryRec) == 264 && offsetof(UtmQueryRec, device_id) == 6);
static_assert(sizeof(UtmQueryReplyRec) == 276 && offsetof(UtmQueryReplyRec, device_id) == 5 &&
    offsetof(UtmQueryReplyRec, mac) == 262);
static_assert(sizeof(UtmAddressRec) == 8 && offsetof(UtmAddressRec, port) == 4);
static_assert(sizeof(UtmLogControlRec) == 514 && sizeof(UtmCommandRec) == 257);

// Declaration of one remotely callable function: number, name, block sizes, time-out.
class SrpcDesc {
public:
    SrpcDesc(const char* name, uint16_t number, uint16_t arg_size, uint16_t result_size, uint32_t timeout)
        : name_(name)
        , number_(number)
        , arg_size_(arg_size)
        , result_size_(result_size)
        , timeout_(timeout)
    {
    }
    virtual ~SrpcDesc() = default;
    virtual int Invoke(SrpcConn* conn, void* args, void* result) = 0;
    virtual SrpcDesc* Clone() const = 0;

    const char* Name() const { return name_; }
    uint16_t Number() const { return number_; }
    uint16_t ArgSize() const { return arg_size_; }
    uint16_t ResultSize() const { return result_size_; }
    uint32_t Timeout() const { return timeout_; }
    virtual const void* FunctionAddress() const = 0;

private:
    const char* name_;
    uint16_t number_;
    uint16_t arg_size_;
    uint16_t result_size_;
    uint32_t timeout_;
};

namespace detail {
template <class T> constexpr uint16_t size_of()
{
    if constexpr (std::is_void_v<T>)
        return 0;
    else
        return static_cast<uint16_t>(sizeof(T));
}
template <class A, class R> struct Function {
    using type = int (*)(SrpcConn*, A*, R*);
};
template <class A> struct Function<A, void> {
    using type = int (*)(SrpcConn*, A*);
};
template <class R> struct Function<void, R> {
    using type = int (*)(SrpcConn*, R*);
};
template <> struct Function<void, void> {
    using type = int (*)(SrpcConn*);
};
}  // namespace detail

// Registers a copy of a prototype holding the function with the endpoint (defined with Srpc).
void RegisterDescriptor(Srpc* endpoint, const SrpcDesc& prototype, SrpcDesc* copy);

// A descriptor class whose server function is typed by its argument and result records.
template <class Derived, class A, class R> class SrpcDescT : public SrpcDesc {
public:
    using Function = typename detail::Function<A, R>::type;
    SrpcDescT(const char* name, uint16_t number, uint32_t timeout)
        : SrpcDesc(name, number, detail::size_of<A>(), detail::size_of<R>(), timeout)
    {
    }
    int Invoke(SrpcConn* conn, void* args, void* result) override
    {
        if constexpr (std::is_void_v<A> && std::is_void_v<R>)
            return function_(conn);
        else if constexpr (std::is_void_v<A>)
            return function_(conn, static_cast<R*>(result));
        else if constexpr (std::is_void_v<R>)
            return function_(conn, static_cast<A*>(args));
        else
            return function_(conn, static_cast<A*>(args), static_cast<R*>(result));
    }
    SrpcDesc* Clone() const override { return new Derived(); }
    const void* FunctionAddress() const override { return reinterpret_cast<const void*>(function_); }
    void SetFunction(Function f) { function_ = f; }

    static const Derived& Prototype()
    {
        static const Derived prototype;
        return prototype;
    }
    static void Register(Srpc* endpoint, Function f)
    {
        Derived* copy = static_cast<Derived*>(Prototype().Clone());
        copy->SetFunction(f);
        RegisterDescriptor(endpoint, Prototype(), copy);
    }

private:
    Function function_ = nullptr;
};

// The descriptors of the system's calls.
struct D_Uqconnect_ : SrpcDescT<D_Uqconnect_, UtmAddressRec, void> {
    D_Uqconnect_()
        : SrpcDescT("Uqconnect", 1, 0)
    {
    }
};
struct D_Ucmd_ : SrpcDescT<D_Ucmd_, UtmCommandRec, UtmResult16> {
    D_Ucmd_()
        : SrpcDescT("Ucmd", 3, 5000)
    {
    }
};
struct D_Ucmdr_ : SrpcDescT<D_Ucmdr_, UtmCommandRec, void> {
    D_Ucmdr_()
        : SrpcDescT("Ucmdr", 4, 0)
    {
    }
};
struct D_Ulctrl_ : SrpcDescT<D_Ulctrl_, UtmLogControlRec, void> {
    D_Ulctrl_()
        : SrpcDescT("Ulctrl", 5, 0)
    {
    }
};
struct D_Uqapp_ : SrpcDescT<D_Uqapp_, UtmQueryRec, void> {
    D_Uqapp_()
        : SrpcDescT("Uqapp", 5, 0)
    {
    }
};
struct D_Uqconn_ : SrpcDescT<D_Uqconn_, void, void> {
    D_Uqconn_()
        : SrpcDescT("Uqconn", 6, 0)
    {
    }
};
struct D_Uqinst_ : SrpcDescT<D_Uqinst_, UtmInstanceRec, void> {
    D_Uqinst_()
        : SrpcDescT("Uqinst", 7, 0)
    {
    }
};
struct D_Scmd_ : SrpcDescT<D_Scmd_, UtmCommandRec, ScmdResult> {
    D_Scmd_()
        : SrpcDescT("Scmd", 8, 5000)
    {
    }
};
struct D_SrpcTest_ : SrpcDescT<D_SrpcTest_, void, SrpcTestResult> {
    D_SrpcTest_()
        : SrpcDescT("SrpcTest", 0, 10000)
    {
    }
};
struct D_SrpcTestp_ : SrpcDescT<D_SrpcTestp_, SrpcTestArg, SrpcTestResult> {
    D_SrpcTestp_()
        : SrpcDescT("SrpcTestp", 65533, 10000)
    {
    }
};

}  // namespace VF_Srpc
