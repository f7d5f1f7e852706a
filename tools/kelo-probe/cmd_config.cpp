// Configuration commands: load, save the default record, read a command value.
#include <iostream>

#include "state/config.hpp"
#include "state/config_values.hpp"
#include "probe.hpp"

namespace kelo::probe {
namespace {

void print_compact(const desktop::Config& config) {
  std::string out;
  desktop::write_config_json(out, config);
  std::cout << out << '\n';
}

int config_load(const Args& args) {
  if (args.positional().size() != 1) fail("usage: config-load FILE");
  print_compact(desktop::load_config(args.positional()[0]));
  return 0;
}

int config_save_default(const Args& args) {
  if (args.positional().size() != 1) fail("usage: config-save-default FILE");
  auto saved = desktop::save_config(desktop::make_default_config(), args.positional()[0]);
  if (!saved) fail(saved.error().message());
  return 0;
}

int config_value(const Args& args) {
  if (!args.positional().empty()) fail("usage: config-value < json");
  // Parsed as the command bridge does: a repeated key keeps its last value.
  const auto value = nlohmann::json::parse(read_stdin(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) fail("the input is not JSON");
  auto config = desktop::read_config_value(value);
  if (!config) fail(config.error());
  print_compact(*config);
  return 0;
}

const Registration kLoad({"config-load", "FILE", {}, config_load});
const Registration kSaveDefault({"config-save-default", "FILE", {}, config_save_default});
const Registration kValue({"config-value", "< json", {}, config_value});

}  // namespace
}  // namespace kelo::probe
