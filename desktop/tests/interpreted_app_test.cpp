// Programs run by an interpreter, named from their command lines (which
// their processes wrote themselves) or their windows' classes.
#include "clipboard/interpreted_app.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace kelo::desktop;

TEST(InterpretedApp, InterpretersByImageNameWithOrWithoutAVersion) {
  // A known interpreter may carry a version suffix (python3.11, perl5.36.0, luajit-2.1.0-beta3,
  // electron27). Other suffixes such as -config, -fpm, w, s or top, an .exe ending, capitals and
  // the empty name are refused.
  for (const char* name : {"python3.11", "python3", "python", "pypy3", "perl", "perl5.36.0", "ruby3.1", "node",
                           "nodejs", "java", "sh", "dash", "bash", "zsh", "lua5.4", "luajit-2.1.0-beta3", "php8.2",
                           "tclsh8.6", "wish", "gjs-console", "mono-sgen", "electron27"}) {
    EXPECT_TRUE(is_interpreter(name)) << name;
  }
  for (const char* name : {"terminator", "python-config", "shotwell", "javaw", "php-fpm", "nodes", "bashtop",
                           "python3.11.exe", "Python3", "", "xterm"}) {
    EXPECT_FALSE(is_interpreter(name)) << name;
  }
}

TEST(InterpretedApp, NamedByTheScriptTheModuleOrTheWindowClass) {
  // Each case gives the process image name, its command line, the class the window lookup returns
  // and the expected id; nullopt means no id at all.
  const struct {
    const char* image;
    std::vector<std::string> arguments;
    const char* window_class;
    std::optional<std::string> id;
  } cases[] = {
      // The script, whatever the interpreter's options before it.
      {"python3.11", {"/usr/bin/python3", "/usr/bin/terminator", "-T", "x"}, "Terminator", "terminator"},
      {"python3.11", {"python3", "-u", "-W", "ignore", "-X", "dev", "-Es", "/opt/Tool/Sync.py"}, "", "sync"},
      {"python3.11", {"python3", "-Wignore", "--", "-weird.py"}, "", std::nullopt},  // not a name: no class either
      {"python3.11", {"python3", "-m", "guake.main"}, "", "guake"},                 // the module's package
      {"python3.11", {"python3", "-Bmhttp.server", "8000"}, "", "http"},
      {"python3.11", {"python3", "-c", "import gui"}, "Gui-Tool", "gui-tool"},       // inline code: the class
      {"python3.11", {"python3", "-Bc", "print(1)", "x.py"}, "", std::nullopt},
      {"python3.11", {"python3"}, "", std::nullopt},
      {"python3.11", {"python3", "-"}, "Stdin", "stdin"},
      {"python3.11", {"python3", "/srv/ui/main.py"}, "Photo Tool", "main"},  // generic, and a class with a space
      {"python3.11", {"python3", "/srv/ui/__main__.py"}, "Photos", "photos"},
      {"python3.11", {}, "Terminator", "terminator"},  // the command line unreadable
      {"perl", {"/usr/bin/perl", "-w", "-I", "/lib", "-MStrict", "/usr/bin/exiftool-gui"}, "", "exiftool-gui"},
      {"perl", {"perl", "-wle", "print 1"}, "", std::nullopt},
      {"ruby3.1", {"ruby", "-r", "bundler", "-Ilib", "bin/Notes.rb"}, "", "notes"},
      {"node", {"node", "--inspect", "-r", "ts-node", "--title=x", "/opt/app/server.mjs"}, "Board", "board"},
      {"node", {"node", "--eval", "1"}, "", std::nullopt},
      {"java", {"java", "-Xmx1g", "-cp", "a.jar:b.jar", "-Dx=y", "org.example.Editor"}, "", "org.example.editor"},
      {"java", {"/usr/lib/jvm/bin/java", "-jar", "/opt/jd/JD-GUI-1.6.jar"}, "", "jd-gui-1.6"},
      {"java", {"java", "--module=org.ide/org.ide.Main"}, "", "org.ide.main"},
      {"dash", {"sh", "-e", "/usr/local/bin/backup.sh"}, "", "backup"},
      {"bash", {"bash", "-o", "pipefail", "+o", "posix", "-x", "./start-Vpn"}, "", "start-vpn"},
      {"bash", {"bash", "-c", "exec foo"}, "", std::nullopt},
      {"bash", {"bash", "-lc", "exec foo"}, "", std::nullopt},
      {"mono-sgen", {"mono", "--debug", "/usr/lib/keepass2/KeePass.exe"}, "", "keepass"},
      {"electron27", {"electron27", "--no-sandbox", "/usr/lib/signal-desktop/app.asar"}, "Signal", "signal"},
      {"php8.2", {"php", "-d", "x=1", "-f", "/srv/tool.php"}, "", "tool"},
      // Names that are no lower-case words are not used.
      {"python3.11", {"python3", "/tmp/über.py"}, "", std::nullopt},
      {"python3.11", {"python3", "/tmp/a b.py"}, "", std::nullopt},
      {"python3.11", {"python3", std::string(kMaxAppIdBytes + 1, 'a')}, "", std::nullopt},
      {"python3.11", {"python3", std::string(kMaxAppIdBytes, 'a')}, "", std::string(kMaxAppIdBytes, 'a')},
      {"python3.11", {"python3", "/tmp/.hidden"}, "", std::nullopt},
      {"python3.11", {"python3", "/tmp/dir/"}, "", std::nullopt},
      // No interpreter: no name of its own.
      {"xterm", {"xterm", "-e", "python3", "x.py"}, "XTerm", std::nullopt},
  };
  for (const auto& c : cases) {
    // The class is passed as a lambda, so it is fetched only when needed; here each call returns
    // the case's class.
    const auto id = interpreted_app_id(c.image, c.arguments, [&] { return std::string(c.window_class); });
    EXPECT_EQ(id, c.id) << c.image << " " << (c.arguments.empty() ? "(no arguments)" : c.arguments.back());
  }
  // The window is asked only when the command line names nothing clear.
  int asked = 0;
  const auto class_of = [&] {
    ++asked;
    return std::string("Other");
  };
  // The script already gives a clean id, so the counter must stay at zero.
  EXPECT_EQ(interpreted_app_id("python3.11", std::vector<std::string>{"python3", "/usr/bin/terminator"}, class_of),
            "terminator");
  EXPECT_EQ(asked, 0);
}

TEST(InterpretedApp, CleanIdsAreShortLowerCaseWords) {
  // Ids are lower-cased and may hold letters, digits, +, _, . and -. Empty text, a leading dash or
  // dot, slashes, spaces, non-ASCII letters and control or NUL bytes give nullopt.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"Terminator", "terminator"}, {"org-example-App", "org-example-app"}, {"g++", "g++"}, {"a_b.c", "a_b.c"},
      {"", std::nullopt},           {"-x", std::nullopt},                   {".x", std::nullopt},
      {"a/b", std::nullopt},        {"a\\b", std::nullopt},                 {"a b", std::nullopt},
      {"ä", std::nullopt},          {std::string("a\0b", 3), std::nullopt}, {"a\nb", std::nullopt},
  };
  for (const auto& [text, id] : cases) EXPECT_EQ(clean_app_id(text), id) << text;
}
