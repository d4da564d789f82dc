// Calls into the client library leave the stack as they found it: caller and library agree on how.
#include "client/IB.h"
#include "client/IBExternals.h"
#include "client/IBIntf.h"
#include "fake/FakeClientControl.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace vantrel;

// Read in the frame of the function that uses it, where a mismatched call leaves its trace.
#if defined(__i386__)
#define VANTREL_READ_STACK_POINTER(out) asm volatile("movl %%esp, %0" : "=r"(out))
#elif defined(__x86_64__)
#define VANTREL_READ_STACK_POINTER(out) asm volatile("movq %%rsp, %0" : "=r"(out))
#elif defined(__aarch64__)
#define VANTREL_READ_STACK_POINTER(out) asm volatile("mov %0, sp" : "=r"(out))
#else
#error "reading the stack pointer is not written for this processor"
#endif

namespace {

constexpr int rounds = 20'000;
constexpr int callsPerRound = 5;

TEST(CallingConvention, HundredThousandCallsLeaveTheStackPointerWhereItStarted) {
    vantrel::testing::UseFakeClient(vantrel::testing::FakeFlavour::Generation6);
    RequireClientLibrary();
    // The raw routines, called from this frame: a call made inside the slot's own frame would
    // be hidden by that frame's epilogue, which restores the stack pointer in an unoptimised
    // build. A routine that pops its arguments when the caller expects to (or the other way
    // round) moves the stack pointer by their size on every call.
    const auto& slots = client::EntryPoints();
    const client::isc_vax_integer_t vaxInteger = slots.isc_vax_integer.Get();
    const client::isc_sqlcode_t sqlCode = slots.isc_sqlcode.Get();
    const client::isc_service_attach_t attach = slots.isc_service_attach.Get();
    const client::isc_service_detach_t detach = slots.isc_service_detach.Get();
    // The varargs routine: the caller removes its arguments on every platform.
    const client::isc_event_block_t eventBlock = slots.isc_event_block.Get();
    ASSERT_TRUE(vaxInteger && sqlCode && attach && detach && eventBlock);

    ISC_STATUS* status = ThreadStatusVector();
    const char bytes[4] = {1, 2, 0, 0};
    unsigned char* eventBuffer = nullptr;
    unsigned char* resultBuffer = nullptr;
    std::int64_t sum = 0;
    int failures = 0;
    std::uintptr_t before = 0;
    std::uintptr_t afterFirstRound = 0;
    std::uintptr_t after = 0;

    VANTREL_READ_STACK_POINTER(before);
    for (int round = 0; round < rounds; ++round) {
        sum += vaxInteger(bytes, static_cast<short>(4));
        client::isc_handle handle = 0;
        failures += attach(status, static_cast<unsigned short>(11), "service_mgr", &handle,
                           static_cast<unsigned short>(0), nullptr) != 0;
        failures += handle == 0;
        failures += detach(status, &handle) != 0;
        sum += sqlCode(status);
        sum += eventBlock(&eventBuffer, &resultBuffer, static_cast<unsigned short>(1), "E");
        if (round == 0)
            VANTREL_READ_STACK_POINTER(afterFirstRound);
        // The fake records every call; keep its record small.
        if (round % 1000 == 999)
            fakeclient::Reset();
    }
    VANTREL_READ_STACK_POINTER(after);

    EXPECT_EQ(static_cast<std::intptr_t>(afterFirstRound - before), 0)
        << "bytes the stack pointer moved in one round of " << callsPerRound << " calls";
    EXPECT_EQ(static_cast<std::intptr_t>(after - before), 0)
        << "bytes the stack pointer moved in " << rounds * callsPerRound << " calls";
    EXPECT_EQ(failures, 0);
    // Every call returned what the routine computes: 0x0201 each, and 0 from a clean status
    // vector and from the event block.
    EXPECT_EQ(sum, std::int64_t{0x0201} * rounds);
}

} // namespace
