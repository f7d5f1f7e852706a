// The supervisor's rules (which ends are crashes, how many restarts a minute
// allows) and the link between it and the program: the variable that marks
// the program, and the texts of the last notice.
#include "app/supervisor.hpp"

#include <gtest/gtest.h>

#include <string.h>

#include <csignal>
#include <filesystem>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/supervisor_link.hpp"
#include "state/notice_texts.hpp"
#include "temp_folder.hpp"

namespace kelo::desktop {
namespace {

using namespace std::chrono_literals;

TEST(Supervisor, OnlyAFaultOfTheProgramIsACrash) {
  for (const int signal : {SIGTRAP, SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGSYS}) {
    EXPECT_TRUE(is_crash_signal(signal)) << signal;
  }
  // Someone's end (SIGKILL also the kernel's when memory runs out), a
  // terminal's, and limits the same start would meet again.
  for (const int signal : {SIGKILL, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGXCPU, SIGXFSZ, SIGUSR1}) {
    EXPECT_FALSE(is_crash_signal(signal)) << signal;
  }
}

// The log says in plain words what ended the program, then the signal.
TEST(Supervisor, TheLogSaysWhatEndedTheProgramBeforeItsSignal) {
  EXPECT_EQ(signal_end_text(SIGTRAP),
            "Kelo was stopped by a fatal error in one of its libraries (GLib, GTK or WebKit): it ended with signal 5 "
            "(Trace/breakpoint trap)");
  // Anyone may send SIGABRT: only the program's own fatal path tells more.
  EXPECT_EQ(signal_end_text(SIGABRT), "Kelo ended with signal 6 (Aborted)");
  EXPECT_EQ(signal_end_text(SIGABRT, SignalOrigin::FatalPath),
            "Kelo stopped itself after a fatal internal error: it ended with signal 6 (Aborted)");
  EXPECT_EQ(signal_end_text(SIGSEGV, SignalOrigin::FatalPath), signal_end_text(SIGSEGV));
  EXPECT_EQ(signal_end_text(SIGSEGV),
            "Kelo crashed on an invalid memory access: it ended with signal 11 (Segmentation fault)");
  // A signal another process sent says what the signal says, and no more.
  for (const int signal : {SIGTRAP, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGSYS, SIGABRT}) {
    EXPECT_EQ(signal_end_text(signal, SignalOrigin::Sent),
              fmt::format("Kelo ended with signal {} ({})", signal, ::sigdescr_np(signal)));
  }
  EXPECT_EQ(supervisor_end_text(SIGABRT), "Kelo's supervisor ended with signal 6 (Aborted), and Kelo with it");
  const std::pair<int, std::string_view> causes[] = {
      {SIGBUS, "Kelo crashed on memory the system could not provide"},
      {SIGILL, "Kelo crashed on an instruction the processor refused"},
      {SIGFPE, "Kelo crashed on an arithmetic error"},
      {SIGSYS, "Kelo was stopped by the system for a system call"},
      {SIGKILL, "Kelo was killed, by another program or by the system when memory ran short"},
      {SIGTERM, "Kelo was told to stop"},
      {SIGHUP, "Kelo was told to stop"},
      {SIGPIPE, "Kelo wrote to a pipe or connection that was closed"},
      {SIGXCPU, "Kelo used up the processor time"},
      {SIGUSR1, "Kelo was ended by a signal"},
  };
  for (const auto& [signal, cause] : causes) {
    EXPECT_TRUE(signal_end_text(signal).starts_with(cause)) << signal_end_text(signal);
    EXPECT_TRUE(signal_end_text(signal).ends_with(fmt::format(": it ended with signal {} ({})", signal,
                                                              ::sigdescr_np(signal))))
        << signal_end_text(signal);
  }
}

// The crash marker counts for the run that wrote it, never for a later one
// that a stale marker (written before its start) still lies beside.
TEST(Supervisor, OnlyAMarkerWrittenDuringTheRunIsItsFatalPath) {
  const test::TempFolder data;
  const auto started = std::filesystem::file_time_type::clock::now();
  EXPECT_FALSE(fatal_path_ended(data.path(), started));
  test::write_file(data / kCrashMarkerName, "");
  std::filesystem::last_write_time(data / kCrashMarkerName, started - 1ms);
  EXPECT_FALSE(fatal_path_ended(data.path(), started));
  std::filesystem::last_write_time(data / kCrashMarkerName, started + 1ms);
  EXPECT_TRUE(fatal_path_ended(data.path(), started));
}

// The notice past the bound says how to start Kelo again and where its log
// is, in whatever language the pages handed over.
TEST(Supervisor, TheStoppedNoticeNamesTheProgramAndTheLog) {
  const std::string program = "/opt/kelo/kelo";
  const std::string log = "/home/ana/.local/share/app.kelo.Kelo/kelo.log";
  EXPECT_EQ(stopped_body_text(NoticeTexts{}.stopped_body, program, log),
            "It ended unexpectedly several times within a minute and was not started again. Start it again by "
            "running /opt/kelo/kelo. Its log, /home/ana/.local/share/app.kelo.Kelo/kelo.log, says what ended it.");
  EXPECT_EQ(stopped_body_text("{log} \u2014 {program} {log}", program, log), log + " \u2014 " + program + " " + log);
  // The paths are filled in as they are, whatever they hold.
  EXPECT_EQ(stopped_body_text("{program} {log}", "/opt/{log}/kelo", "/home/{program}/kelo.log"),
            "/opt/{log}/kelo /home/{program}/kelo.log");
  // A body without the slots (a page of an older Kelo) stays as it is.
  EXPECT_EQ(stopped_body_text("Kelo wurde beendet.", program, log), "Kelo wurde beendet.");
}

TEST(Supervisor, ThreeRestartsWithinAMinute) {
  const auto start = std::chrono::steady_clock::time_point{} + 1h;
  struct Step {
    std::chrono::milliseconds at;
    std::optional<int> restart;
  };
  const Step steps[] = {
      {0ms, 1},       {1ms, 2},      {20s, 3},
      {59'999ms, {}},  // the fourth within a minute of the first
      {60s, 3},        // the first left the minute
      {61s, 3},        // the second left it
      {61'500ms, {}},
      {130s, 1},  // all of them left it
  };
  RestartBudget budget;
  for (const Step& step : steps) EXPECT_EQ(budget.take(start + step.at), step.restart) << step.at.count();
}

TEST(SupervisorLink, TheVariableNamesTheSupervisorTheSocketAndARestart) {
  const SupervisorLink link{.supervisor = 4321, .texts_fd = 7, .restarted = true};
  EXPECT_EQ(supervisor_variable_value(link), "4321:7:1");
  EXPECT_EQ(parse_supervisor_variable("4321:7:1"), link);
  EXPECT_EQ(parse_supervisor_variable("12:-1:0"), (SupervisorLink{.supervisor = 12, .texts_fd = -1}));
  for (const std::string_view bad :
       {"", "4321", "4321:7", "4321:7:1:", "4321:7:2", "0:7:1", "-5:7:1", "4321:2:1", "4321:-2:0", "+4321:7:1",
        "4321 :7:1", "4321:7:1 ", "99999999999:7:1", "4321:x:1"}) {
    EXPECT_EQ(parse_supervisor_variable(bad), std::nullopt) << bad;
  }
}

TEST(SupervisorLink, TheTextsTravelAsOneMessageAndOnlyWholeOnesCount) {
  const StoppedTexts texts{"Kelo wurde beendet", "Zeile \"eins\"\nund \\ zwei \u2014 \u65e5\u672c"};
  EXPECT_EQ(read_stopped_texts(stopped_texts_message(texts)), texts);
  for (const std::string_view bad : {
           R"()", R"({"title":"T"})", R"({"title":"","body":"B"})", R"({"title":"T","body":3})",
           R"(["T","B"])", R"({"title":"T","body":"B")", R"({"title":"T","body":"B"} x)",
           R"({"title":"T","title":"U","body":"B"})",
       }) {
    EXPECT_EQ(read_stopped_texts(bad), std::nullopt) << bad;
  }
  const std::string longest = stopped_texts_message({"T", std::string(kMaxStoppedTextsMessage, 'b')});
  EXPECT_EQ(read_stopped_texts(longest), std::nullopt);
}

}  // namespace
}  // namespace kelo::desktop
