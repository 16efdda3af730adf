// Child helpers: code that a test runs in a separate process (the test program started again).
// They are not tests: the program lists them nowhere, so ctest neither registers nor skips them.
//
//   VELMORA_TEST_CHILD(Writer) { ... gtest assertions ... }
//   argv = {"/proc/self/exe", velmora::test::ChildArgument("Writer")}
//
// Started with that argument, the program runs only the named helper, as a one-off test case
// (assertions fail the child's exit status as usual).
#pragma once

#include <string>

namespace velmora::test {

using ChildFunction = void (*)();

// Records a helper under its name; used by VELMORA_TEST_CHILD.
bool RegisterChild(const char* name, ChildFunction function);

// The argument that makes a test program run the helper.
std::string ChildArgument(const char* name);

// Called by the test main after InitGoogleTest: when argv names a helper, registers it as the only
// test to run and returns true. An unknown name is an error (false, with a message on stderr,
// and *unknown set).
bool SelectChild(int& argc, char** argv, bool* unknown);

} // namespace velmora::test

#define VELMORA_TEST_CHILD(name)                                                                                  \
    static void VelmoraTestChild_##name();                                                                        \
    [[maybe_unused]] static const bool velmora_test_child_registered_##name =                                     \
        ::velmora::test::RegisterChild(#name, &VelmoraTestChild_##name);                                          \
    static void VelmoraTestChild_##name()
