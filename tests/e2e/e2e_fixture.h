// Shared pieces of the end-to-end tests: a scratch folder for source files,
// running the built tool in it, and reading its output.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "tests/support/subprocess.h"

namespace e2e {

// A source file with one record type, InfoLogin{User string; Age int}: the
// fields CtxUser and CtxAge.
extern const char kLogin[];

// The usage text as the tool writes it when invoked as `program`.
std::string Usage(const std::string& program);

// The first two lines of every run: "hhhh1 " and "hhhh2 HOST".
std::string Header(const std::string& host);

// The state line right after opening is IDLE or CONNECTING, depending on how
// far the background connection attempt has come. Replaces it (the third
// line) with "<opened>" so that whole outputs can be compared.
std::string Settled(const std::string& out);

// The failure text of a run that stopped: what follows "panic: " on the first
// line of standard error. Fails the test unless standard error has that form,
// with a blank line after it and a trace after that.
std::string PanicText(const std::string& err);

// A loopback address where nothing listens.
std::string ClosedAddress();

class ToolTest : public testing::Test {
 protected:
  // A failed test keeps its scratch folder to be looked at.
  void TearDown() override { scratch_.keep = HasFailure(); }

  // Writes `text` to the file `name` in the scratch folder; returns `name`.
  std::string Write(const std::string& name, const std::string& text) {
    scratch_.Write(name, text);
    return name;
  }
  std::string Path(const std::string& name) const { return scratch_.File(name); }

  // Runs the tool with `args`, in the scratch folder.
  testsupport::Result Tool(const std::vector<std::string>& args, int timeout_seconds = 60);

  std::string program_ = testsupport::Binary("field-updater");
  testsupport::ScratchDir scratch_{"fu-e2e"};
  std::string dir_ = scratch_.path.string();
};

}  // namespace e2e
