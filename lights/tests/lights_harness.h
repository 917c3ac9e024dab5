// What the lights modules' tests share on top of the modules' fixture: the
// LED-class files and the lights' devices, opened once per test.
#pragma once

#include <gtest/gtest.h>
#include <hardware/lights.h>

#include <map>
#include <string>
#include <vector>

#include "testsupport/module_fixture.h"

namespace lights_test {

using testsupport::Writes;

inline const std::string kLeds = "/sys/class/leds/";
inline const std::string kLcd = kLeds + "lcd-backlight/brightness";
inline const std::string kKeyboard = kLeds + "keyboard-backlight/brightness";
inline const std::string kButton = kLeds + "button-backlight/brightness";
inline const std::string kJogball = kLeds + "jogball-backlight/brightness";
inline const std::string kRed = kLeds + "red/brightness";
inline const std::string kGreen = kLeds + "green/brightness";
inline const std::string kAmber = kLeds + "amber/brightness";
inline const std::string kRedBlink = kLeds + "red/blink";
inline const std::string kGreenBlink = kLeds + "green/blink";
inline const std::string kAmberBlink = kLeds + "amber/blink";

inline light_state_t state(uint32_t color, int mode = LIGHT_FLASH_NONE, int on = 0, int off = 0) {
    return light_state_t{color, mode, on, off, BRIGHTNESS_MODE_USER};
}

class LightsTest : public testsupport::ModuleFixture {
protected:
    LightsTest() : ModuleFixture(MODULE_DIR, "lights") {}

    // Creates the given LED files (empty) below the sandbox root.
    void add_files(const std::vector<std::string>& paths) {
        testsupport::WriteTap::Unrecorded quiet;
        for (const std::string& p : paths) root_.write_file(p, "");
    }

    int open(const char* name, hw_device_t** device) {
        return module()->methods->open(module(), name, device);
    }

    // The device of a light, opened once per load and closed before unloading.
    light_device_t* device(const std::string& name) {
        auto it = devices_.find(name);
        if (it != devices_.end()) return it->second;
        hw_device_t* dev = nullptr;
        const int rc = open(name.c_str(), &dev);
        EXPECT_EQ(rc, 0) << "open " << name;
        if (rc != 0) return nullptr;
        auto* light = reinterpret_cast<light_device_t*>(dev);
        devices_[name] = light;
        return light;
    }

    int set(const std::string& name, const light_state_t& s) {
        light_device_t* dev = device(name);
        return dev == nullptr ? -1000 : dev->set_light(dev, &s);
    }

    void unload() override {
        for (auto& [name, dev] : devices_) dev->common.close(&dev->common);
        devices_.clear();
        ModuleFixture::unload();
    }

private:
    std::map<std::string, light_device_t*> devices_;
};

}  // namespace lights_test
