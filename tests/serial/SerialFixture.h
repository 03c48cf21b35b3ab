// The serial component against the simulated scanner on a pseudo-terminal: a scanner, a
// component on COM port 1 pointed at it, the events in the order they fired, and a timer the
// test fires itself.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "serial/CCommCtrl.h"
#include "sim/SerialScanner.h"

namespace ardmark::test {

class FakeTimer final : public serial::TimeoutTimer {
public:
    void Start(std::chrono::milliseconds interval, std::function<void()> elapsed) override {
        running = true;
        intervals.push_back(interval);
        m_elapsed = std::move(elapsed);
    }
    void Stop() override { running = false; }
    // The interval runs out.
    void Fire() {
        ASSERT_TRUE(running) << "the timer was not running";
        running = false;
        m_elapsed();
    }
    bool running = false;
    std::vector<std::chrono::milliseconds> intervals;

private:
    std::function<void()> m_elapsed;
};

// Runs the event loop until `done` holds or `limit` passes (a guard against a hang, not a
// measurement); says whether it holds.
inline bool PumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Lets the events of a moment run, so an event that should not come has had its chance.
inline void Settle(std::chrono::milliseconds span = std::chrono::milliseconds(400)) {
    PumpUntil([] { return false; }, span);
}

// Points COM port n at a device for the life of the object.
class ComPortOverride {
public:
    ComPortOverride(int port, const std::string& device)
        : m_name("ARDMARK_COM" + std::to_string(port)) {
        setenv(m_name.c_str(), device.c_str(), 1);
    }
    ~ComPortOverride() { unsetenv(m_name.c_str()); }

private:
    std::string m_name;
};

class SerialFixture : public ::testing::Test {
protected:
    void StartScanner(sim::SerialScannerOptions options = {}) {
        scanner = std::make_unique<sim::SerialScanner>(std::move(options));
        std::string error;
        ASSERT_TRUE(scanner->Start(&error)) << error;
        port = std::make_unique<ComPortOverride>(1, scanner->DevicePath());
    }
    void OpenControl() {
        auto t = std::make_unique<FakeTimer>();
        timer = t.get();
        control = std::make_unique<serial::CCommCtrl>(nullptr, std::move(t));
        Record(*control);
        control->SetOpen(true);
        ASSERT_TRUE(control->Open()) << control->OpenError();
    }
    void Record(serial::CCommCtrl& c) {
        QObject::connect(&c, &serial::CCommCtrl::DataReady,
                         [this] { events.push_back("DataReady:" + control->Input()); });
        QObject::connect(&c, &serial::CCommCtrl::EndOfBatch,
                         [this] { events.push_back("EndOfBatch"); });
        QObject::connect(&c, &serial::CCommCtrl::Upload, [this](short& status) {
            events.push_back("Upload:" + std::to_string(status));
        });
        QObject::connect(&c, &serial::CCommCtrl::Timeout, [this] { events.push_back("Timeout"); });
        QObject::connect(&c, &serial::CCommCtrl::QSTSReady,
                         [this] { events.push_back("QSTSReady:" + control->Input()); });
        QObject::connect(&c, &serial::CCommCtrl::ScanError,
                         [this] { events.push_back("ScanError"); });
        QObject::connect(&c, &serial::CCommCtrl::LineDropped,
                         [this] { events.push_back("LineDropped"); });
        QObject::connect(&c, &serial::CCommCtrl::PortFailed,
                         [this] { events.push_back("PortFailed"); });
    }
    void TearDown() override {
        control.reset();
        scanner.reset();
        port.reset();
    }

    std::unique_ptr<sim::SerialScanner> scanner;
    std::unique_ptr<ComPortOverride> port;
    std::unique_ptr<serial::CCommCtrl> control;
    FakeTimer* timer = nullptr;
    std::vector<std::string> events;
};

}  // namespace ardmark::test
