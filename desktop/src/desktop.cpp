// The desktop program library. Its parts live in the folders beside this file.
namespace kelo::desktop {
const char* product_name() { return "Kelo"; }
}  // namespace kelo::desktop
