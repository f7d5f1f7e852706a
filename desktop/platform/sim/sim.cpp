// The simulated desktop. Its parts live in the files beside this one.
namespace kelo::platform::sim {
const char* backend_name() { return "sim"; }
}  // namespace kelo::platform::sim
