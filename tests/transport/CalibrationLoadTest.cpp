// Calibration constants read from zrn-sim's flash over TCP, for each model: what the flash
// holds when it is good, and the defaults with their reason when it is erased, corrupt or
// unreadable.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CorvaneM.h"
#include "api/DeviceLookup.h"
#include "conversion/CalibratorFactory.h"
#include "conversion/K4Calibrator.h"
#include "conversion/K7Calibrator.h"
#include "conversion/K8Calibrator.h"
#include "support/SimulatorProcess.h"
#include "support/TestLibraryDir.h"

namespace zrntest {
namespace {

// Pairs a zrn-sim --type name with the library's device type constant.
struct Model {
    const char* name;
    int type;
};
constexpr Model kModels[] = {{"K4", ZRN_dtK4}, {"K7", ZRN_dtK7}, {"K8", ZRN_dtK8}};

// The constants as documented for each model, in flash order (K8: the 401 floats after the
// header, whose documented values are its defaults).
std::vector<float> Documented(int type) {
    // For the K4 there are 19 constants, listed in flash order.
    if (type == ZRN_dtK4)
        return {3.2353160e-4f,  -10.532965f,   3.2360281e-4f, -10.534480f,   3.2354391e-4f,
                -10.530597f,    3.2361329e-4f, -10.530210f,   3.8266920e-5f, 0.002484f,
                -3.8394199e-5f, 2.50743f,      13107.68f,     54.091064f,    13107.67f,
                54.044315f,     -92.6f,        467.6f,        1.5e-8f};
    if (type == ZRN_dtK7) {
        // For the K7 this 16-value block appears twice, followed by 9 more values, for 41
        // constants in all.
        std::vector<float> hs = {3.1580578e-4f, -3.1580581e-4f, 33523.0f, -10.586957f,
                                 3.1580577e-5f, -3.1580599e-5f, 33523.0f, -1.0586957f,
                                 3.1580580e-6f, -3.1581001e-6f, 33523.0f, -0.10586957f,
                                 3.1580601e-7f, -3.1580001e-7f, 33523.0f, -0.010586957f};
        std::vector<float> all = hs;
        all.insert(all.end(), hs.begin(), hs.end());
        all.insert(all.end(), {13200.0f, 1.0f, 13200.0f, 1.0f, -92.379f, 465.12921f, 1.0e-5f,
                               2.0e-4f, 1.5e-8f});
        return all;
    }
    // The copy relies on the K8 constants holding 401 contiguous floats from analog[0][0] on.
    std::vector<float> floats(401);
    std::memcpy(floats.data(), &K8Calibrator::Defaults().analog[0][0], 401 * sizeof(float));
    return floats;
}

// Loaded gives the same order and length as Documented for each model, so the two vectors compare
// element by element.
std::vector<float> Loaded(const KSeriesCalibrator& cal, int type) {
    if (type == ZRN_dtK4) {
        // A dynamic_cast on a reference throws std::bad_cast if the factory built some other
        // calibrator class.
        auto& c = dynamic_cast<const K4Calibrator&>(cal).Constants();
        return {c.begin(), c.end()};
    }
    if (type == ZRN_dtK7) {
        auto& c = dynamic_cast<const K7Calibrator&>(cal).Constants();
        return {c.begin(), c.end()};
    }
    std::vector<float> floats(401);
    std::memcpy(floats.data(), &dynamic_cast<const K8Calibrator&>(cal).Constants().analog[0][0],
                401 * sizeof(float));
    return floats;
}

class CalibrationLoad : public ::testing::Test {
  protected:
    // The shipped constants file is copied into the test library directory before every test.
    void SetUp() override { InstallShippedConstants(); }
    // Only the device handles are closed; the simulator lives on until sim_ is replaced or the
    // fixture is destroyed.
    void TearDown() override { ZRN_CloseAll(); }

    // Starts a simulated device, opens it over TCP and loads its calibrator.
    std::unique_ptr<KSeriesCalibrator> Load(const Model& model, std::vector<std::string> args) {
        args.insert(args.begin(), {"--type", model.name});
        // Assigning sim_ destroys the previous simulator, which is why the loops call ZRN_CloseAll
        // before the next Load.
        sim_ = std::make_unique<SimulatorProcess>(args);
        const auto& device = sim_->First();
        std::string identifier = device.address + ":" + std::to_string(device.tcpPort);
        int code = ZRN_Open(model.type, ZRN_ctTCP, identifier.c_str(), &handle_);
        // The int error code is thrown and escapes the test body, so the test fails.
        if (code != 0) throw code;
        return CreateKSeriesCalibrator(zrn::GetDevice(handle_));
    }

    std::unique_ptr<SimulatorProcess> sim_;
    int handle_ = 0;
};

TEST_F(CalibrationLoad, NominalFlashIsReadExactly) {
    for (const Model& model : kModels) {
        auto cal = Load(model, {"--cal", "nominal"});
        EXPECT_FALSE(cal->IsUsingDefaultValues()) << model.name;
        // With nominal flash, the values must equal the documented ones exactly, since the float
        // vectors are compared with ==.
        EXPECT_EQ(Loaded(*cal, model.type), Documented(model.type)) << model.name;
        ZRN_CloseAll();
    }
}

TEST_F(CalibrationLoad, FactoryConstantsOfADeviceAreItsOwn) {
    for (const Model& model : kModels) {
        auto cal = Load(model, {});
        EXPECT_FALSE(cal->IsUsingDefaultValues()) << model.name;
        const std::vector<float> loaded = Loaded(*cal, model.type);
        const std::vector<float> documented = Documented(model.type);
        ASSERT_EQ(loaded.size(), documented.size());
        // A device's own constants must differ from the documented set, yet each must lie within
        // 0.2% of it; for -10.532965 that allows about ±0.0211.
        EXPECT_NE(loaded, documented) << model.name << ": the device's own constants differ";
        for (size_t i = 0; i < loaded.size(); ++i)
            EXPECT_NEAR(loaded[i], documented[i], std::fabs(documented[i]) * 0.002)
                << model.name << " constant " << i;
        ZRN_CloseAll();
    }
}

TEST_F(CalibrationLoad, BadFlashGivesDefaultsAndTheReason) {
    for (const char* mode : {"erased", "corrupt"}) {
        for (const Model& model : kModels) {
            auto cal = Load(model, {"--cal", mode});
            EXPECT_TRUE(cal->IsUsingDefaultValues()) << model.name << " " << mode;
            EXPECT_EQ(cal->GetReasonUsingDefaultValues(), ZRNE_INVALID_VALUE)
                << model.name << " " << mode;
            // The default values still come in the model's full count.
            EXPECT_EQ(Loaded(*cal, model.type).size(), Documented(model.type).size());
            ZRN_CloseAll();
        }
    }
}

TEST_F(CalibrationLoad, UnreadableFlashGivesDefaultsWithTheReadError) {
    // The calibration load is capped at two attempts for each device in the loop.
    ASSERT_EQ(ZRN_WriteLibraryConfigS(ZRN_STREAM_CAL_LOAD_MAX_NUM_ATTEMPTS, 2), 0);
    for (const Model& model : kModels) {
        // The fault makes the device answer the read at 61812 with an error.
        auto cal = Load(model, {"--fault", "device-error 61812 2381 exception=3"});
        // The same read through the C interface gives the code the load recorded.
        double value = 0;
        // Reading the same address through the C interface gives the code that the calibrator must
        // report as its reason.
        int readError = ZRN_eReadAddress(handle_, 61812, ZRN_FLOAT32, &value);
        EXPECT_NE(readError, 0);
        EXPECT_TRUE(cal->IsUsingDefaultValues()) << model.name;
        EXPECT_EQ(cal->GetReasonUsingDefaultValues(), readError) << model.name;
        ZRN_CloseAll();
    }
}

}  // namespace
}  // namespace zrntest
