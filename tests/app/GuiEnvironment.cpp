// One QApplication (offscreen unless told otherwise) for every test.
#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Creates the QApplication before the first test runs and destroys it after the last, so tests can
// use widgets without a display.
class GuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        application_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override { application_.reset(); }

private:
    // QApplication keeps references to argc and argv, so these members stand before application_
    // and outlive it.
    int argc_ = 1;
    char name_[16] = "vantrel_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> application_;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

} // namespace
