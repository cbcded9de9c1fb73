/*
 * Tests list_input_devices. It keeps the names of devices that have input channels, leaves out
 * nameless ones, keeps each name once and sorts by byte value. It prints the list as an escaped,
 * quoted array on stdout, and when listing fails it reports the error on stderr and returns an
 * empty list.
 */
#include "fake_audio_devices.h"
#include "modules/audio/device_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace velmorin;
using test_support::FakeAudioDevices;
using test_support::make_device;
using testing::ElementsAre;

TEST(DeviceList, CaptureNamesSortedByBytesEachOnce)
{
    FakeAudioDevices devices;
    devices.devices = {
        make_device(0, "Speakers", 1),
        make_device(1, "microphone", 1),
        make_device(2, "Microphone", 1),
        make_device(3, "Speakers", 2),
        make_device(4, "Monitor out", 0, 2),
        make_device(5, std::nullopt, 1),
        make_device(6, "Micro \"Pro\" \\ 2", 1),
    };
    testing::internal::CaptureStdout();
    auto names = list_input_devices(devices);
    std::string printed = testing::internal::GetCapturedStdout();
    // Byte order puts the space in "Micro " before "Microphone" and uppercase before lowercase.
    // The output-only monitor and the nameless device are absent.
    EXPECT_THAT(names, ElementsAre("Micro \"Pro\" \\ 2", "Microphone", "Speakers", "microphone"));
    EXPECT_EQ(printed,
        "Found audio devices: [\"Micro \\\"Pro\\\" \\\\ 2\", \"Microphone\", \"Speakers\", "
        "\"microphone\"]\n");
}

TEST(DeviceList, NoDeviceOrAFailedListingGivesAnEmptyList)
{
    FakeAudioDevices devices;
    devices.devices = { make_device(0, "Speakers", 0, 2) };
    testing::internal::CaptureStdout();
    EXPECT_TRUE(list_input_devices(devices).empty());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Found audio devices: []\n");

    // A failed listing prints to stderr only and still returns an empty list.
    devices.listing_fails = true;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(list_input_devices(devices).empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to get audio devices: listing refused\n");
}
