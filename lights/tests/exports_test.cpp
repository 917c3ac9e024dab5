// What the built lights modules export: their record, init_globals and their
// path constants, nothing else; each constant names the file it stands for.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "lights_harness.h"
#include "testsupport/elf_symbols.h"

namespace lights_test {
namespace {

using testsupport::SymbolKind;

// One row per built variant: each exported constant and the path it must hold.
struct ModuleExports {
    const char* variant;
    std::map<std::string, std::string> paths;  // constant -> the path it points to
};

// The platform variant exports fifteen constants, the board variant six under different names.
const ModuleExports kModules[] = {
    {"platform",
     {{"LCD_FILE", kLcd},
      {"KEYBOARD_FILE", kKeyboard},
      {"BUTTON_FILE", kButton},
      {"TRACKBALL_FILE", kJogball},
      {"RED_LED_FILE", kRed},
      {"GREEN_LED_FILE", kGreen},
      {"AMBER_LED_FILE", kAmber},
      {"RED_BLINK_FILE", kRedBlink},
      {"GREEN_BLINK_FILE", kGreenBlink},
      {"AMBER_BLINK_FILE", kAmberBlink},
      {"BLUE_LED_FILE", kLeds + "blue/brightness"},
      {"RED_PWM_FILE", kLeds + "red/grppwm"},
      {"RED_FREQ_FILE", kLeds + "red/grpfreq"},
      {"GREEN_PWM_FILE", kLeds + "green/grppwm"},
      {"GREEN_FREQ_FILE", kLeds + "green/grpfreq"}}},
    {"board",
     {{"LCD_BACKLIGHT_FILE", kLcd},
      {"BUTTON_BACKLIGHT_FILE", kButton},
      {"RED_LED_FILE", kRed},
      {"GREEN_LED_FILE", kGreen},
      {"RED_LED_FILE_TRIGGER", kRedBlink},
      {"GREEN_LED_FILE_TRIGGER", kGreenBlink}}},
};

// Names the test parameter by its variant only.
void PrintTo(const ModuleExports& m, std::ostream* os) {
    *os << m.variant;
}

class LightsExports : public LightsTest, public ::testing::WithParamInterface<ModuleExports> {};

TEST_P(LightsExports, DynamicSymbolsAreTheRecordInitAndThePathsOnly) {
    const ModuleExports& m = GetParam();
    // The record, init_globals and the path constants; equality fails on any other defined dynamic
    // symbol.
    std::map<std::string, SymbolKind> expected = {{"HMI", SymbolKind::kObject},
                                                  {"init_globals", SymbolKind::kFunction}};
    for (const auto& [name, path] : m.paths) expected[name] = SymbolKind::kObject;
    // MODULE_DIR comes from the build; variants are found as lights.<variant>.so.
    const std::string file = std::string(MODULE_DIR) + "/lights." + m.variant + ".so";
    EXPECT_EQ(testsupport::DefinedDynamicSymbolKinds(file), expected);
    // The record the loader reads: 32 words on the handset.
    EXPECT_EQ(testsupport::DefinedDynamicSymbols(file).at("HMI").size, sizeof(hw_module_t));
}

TEST_P(LightsExports, PathConstantsNameTheirFiles) {
    const ModuleExports& m = GetParam();
    testsupport::LoadedModule module(MODULE_DIR, "lights", m.variant);
    for (const auto& [name, path] : m.paths) {
        // The symbol is the address of the pointer object, so it is dereferenced once to reach the
        // string.
        const auto* constant = static_cast<const char* const*>(module.symbol(name.c_str()));
        ASSERT_NE(constant, nullptr) << name;
        EXPECT_EQ(std::string(*constant), path) << name;
    }
    // Helpers inside anonymous namespaces must not be visible.
    EXPECT_EQ(module.symbol("lights_device_open"), nullptr);
    EXPECT_EQ(module.symbol("write_int"), nullptr);
}

// init_globals is called before and between sets. Both backlight writes still arrive in order, so
// the lock keeps working across re-initialisation.
TEST_P(LightsExports, InitGlobalsMayBeCalledAgainWhileLightsAreInUse) {
    const ModuleExports& m = GetParam();
    add_files({kLcd});
    load(m.variant);
    using InitGlobals = void (*)();
    auto init = reinterpret_cast<InitGlobals>(dlsym(module()->dso, "init_globals"));
    ASSERT_NE(init, nullptr);
    init();
    EXPECT_EQ(set("backlight", state(0x00FFFFFFu)), 0);
    init();
    EXPECT_EQ(set("backlight", state(0)), 0);
    EXPECT_EQ(take_writes(), (Writes{{kLcd, "255\n"}, {kLcd, "0\n"}}));
}

// Instance names are the variant names.
INSTANTIATE_TEST_SUITE_P(BothModules, LightsExports, ::testing::ValuesIn(kModules),
                         [](const auto& info) { return std::string(info.param.variant); });

}  // namespace
}  // namespace lights_test
