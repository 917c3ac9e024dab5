// The QMI calls in-process: the connection's life, the NV read's response
// bytes, each fault switch and the record of every call.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "qmi/qmi_client.h"
#include "qmi/sim.h"

namespace {

using Message = std::array<uint8_t, 140>;

// Puts the item little-endian in bytes 0-3 and leaves the rest zero, which request() shows as
// "req(item N)".
Message nv_read_request(uint32_t item) {
    Message m{};
    for (int i = 0; i < 4; ++i) m[i] = static_cast<uint8_t>(item >> (8 * i));
    return m;
}

// EXPECT rather than ASSERT lets a bad text report its error while the test goes on with a default
// store.
qmi_sim::Store store_with(const std::string& text) {
    qmi_sim::Store store;
    std::string error;
    EXPECT_TRUE(qmi_sim::parse_store(text, &store, &error)) << error;
    return store;
}

// A client brought up the way the calibration tool does it.
struct Connection {
    int qmi = -1;
    qmi_client_type client = 0;
    // An ASSERT failure returns from up only; the test then goes on, and its later checks fail on
    // the bad handles.
    void up() {
        qmi = qmi_init(nullptr, nullptr);
        ASSERT_GE(qmi, 0);
        // 1, 5, 2 is the only triple for which the simulated modem returns its service.
        void* service = vs_get_service_object_internal_v01(1, 5, 2);
        ASSERT_NE(service, nullptr);
        ASSERT_EQ(qmi_client_init("rmnet0", service, nullptr, nullptr, &client), QMI_NO_ERR);
    }
    int read(uint32_t item, Message* resp) {
        Message req = nv_read_request(item);
        // The message id, both 140-byte lengths and the 1000 ms timeout all appear in the record
        // line.
        return qmi_client_send_msg_sync(client, qmi_sim::kNvReadMessage, req.data(), 140,
                                        resp->data(), 140, 1000);
    }
};

TEST(QmiCalls, AWholeConversationIsRecordedCallByCall) {
    // configure resets the numbering, which is why the record expects handles 1 and 1001.
    qmi_sim::configure(store_with("item 88 00 02 60 05\n"));
    Connection c;
    c.up();
    qmi_service_version_info version{};
    // This second lookup shows as its own line in the record.
    EXPECT_EQ(qmi_client_get_service_version("rmnet0", vs_get_service_object_internal_v01(1, 5, 2),
                                             &version),
              QMI_NO_ERR);
    Message resp;
    resp.fill(0xEE);
    EXPECT_EQ(c.read(88, &resp), QMI_NO_ERR);
    EXPECT_EQ(qmi_client_release(c.client), QMI_NO_ERR);
    EXPECT_EQ(qmi_release(c.qmi), QMI_NO_ERR);
    // Every call is listed in order, the successful ones included.
    EXPECT_EQ(qmi_sim::record(),
              (std::vector<std::string>{
                  "qmi_init(NULL, NULL) -> 1",
                  "vs_get_service_object_internal_v01(1, 5, 2) -> nv-service",
                  "qmi_client_init(\"rmnet0\", nv-service, NULL, NULL, ptr) -> 0, handle 1001",
                  "vs_get_service_object_internal_v01(1, 5, 2) -> nv-service",
                  "qmi_client_get_service_version(\"rmnet0\", nv-service, ptr) -> 0",
                  "qmi_client_send_msg_sync(1001, 1, req(item 88), 140, ptr, 140, 1000) -> 0",
                  "qmi_client_release(1001) -> 0",
                  "qmi_release(1) -> 0",
              }));
}

TEST(QmiCalls, TheNvReadFillsTheWholeResponse) {
    qmi_sim::configure(store_with("item 88 00 02 60 05\n"));
    Connection c;
    c.up();
    Message resp;
    resp.fill(0xEE);
    ASSERT_EQ(c.read(88, &resp), QMI_NO_ERR);
    // The response is all zero except data_valid at byte 8 and the four item bytes at 10 to 13;
    // the result word is 0.
    Message expected{};
    expected[8] = 1;  // data_valid
    expected[10] = 0x00;
    expected[11] = 0x02;
    expected[12] = 0x60;
    expected[13] = 0x05;
    EXPECT_EQ(resp, expected) << "result word 0, data_valid 1, the item from byte 10, nothing else";
}

struct FaultRow {
    const char* name;
    const char* store;
    int qmi_init;          // what qmi_init returns (-1 or the first handle)
    int client_init;       // what qmi_client_init returns (not called if qmi_init fails)
    int send;              // what the NV read returns
    uint32_t result_word;  // response bytes 0-3 after a read that returned 0
    uint8_t data_valid;    // response byte 8 after a read that returned 0
};

class QmiFault : public ::testing::TestWithParam<FaultRow> {};

TEST_P(QmiFault, BendsOnlyTheAnswerItNames) {
    const FaultRow& row = GetParam();
    qmi_sim::configure(store_with(std::string("item 88 00 02 60 05\n") + row.store));
    const int qmi = qmi_init(nullptr, nullptr);
    EXPECT_EQ(qmi, row.qmi_init);
    void* service = vs_get_service_object_internal_v01(1, 5, 2);
    qmi_client_type client = 0;
    // This is called even when qmi_init failed. With no qmi handle open it then returns
    // QMI_PORT_NOT_OPEN_ERR.
    EXPECT_EQ(qmi_client_init("rmnet0", service, nullptr, nullptr, &client), row.client_init);
    if (row.client_init != QMI_NO_ERR) {
        EXPECT_EQ(client, 0u) << "nothing is stored on failure";
    }
    Message req = nv_read_request(88), resp;
    resp.fill(0xEE);
    // After a failed client init the client stays 0, a value never handed out, so the send returns
    // QMI_INTERNAL_ERR.
    EXPECT_EQ(qmi_client_send_msg_sync(client, 1, req.data(), 140, resp.data(), 140, 1000),
              row.send);
    if (row.send == QMI_NO_ERR) {
        // Byte 3 goes through uint32_t because, promoted to int, 0xFE << 24 would overflow.
        EXPECT_EQ(resp[0] | resp[1] << 8 | resp[2] << 16 | uint32_t{resp[3]} << 24,
                  row.result_word);
        EXPECT_EQ(resp[8], row.data_valid);
    } else {
        EXPECT_EQ(resp[0], 0xEE) << "a failed send leaves the response alone";
    }
}

// In the refused row the non-zero result word leaves data_valid 0, though item 88 is stored. The
// last lambda names each case after its row.
INSTANTIATE_TEST_SUITE_P(
    Switches, QmiFault,
    ::testing::Values(
        FaultRow{"none", "", 1, QMI_NO_ERR, QMI_NO_ERR, 0, 1},
        FaultRow{"qmi_init_once", "qmi_init_failures 1\n", -1, QMI_PORT_NOT_OPEN_ERR,
                 QMI_INTERNAL_ERR, 0, 0},
        FaultRow{"client_init", "client_init_error -2\n", 1, -2, QMI_INTERNAL_ERR, 0, 0},
        FaultRow{"send", "send_error -1\n", 1, QMI_NO_ERR, -1, 0, 0},
        FaultRow{"timeout", "send_timeout\n", 1, QMI_NO_ERR, QMI_TIMEOUT_ERR, 0, 0},
        FaultRow{"refused", "result 0xFFFFFFFE\n", 1, QMI_NO_ERR, QMI_NO_ERR, 0xFFFFFFFE, 0},
        FaultRow{"no_data", "data_valid 0\n", 1, QMI_NO_ERR, QMI_NO_ERR, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QmiCalls, QmiInitFailsTheConfiguredNumberOfTimesThenSucceeds) {
    qmi_sim::configure(store_with("qmi_init_failures 2\n"));
    // Two failures use no handle numbers, so the first success still returns 1.
    EXPECT_EQ(qmi_init(nullptr, nullptr), -1);
    EXPECT_EQ(qmi_init(nullptr, nullptr), -1);
    EXPECT_EQ(qmi_init(nullptr, nullptr), 1);
    EXPECT_EQ(qmi_init(nullptr, nullptr), 2);
}

TEST(QmiCalls, AnItemNotStoredComesBackWithoutValidData) {
    qmi_sim::configure(store_with("item 88 01 02\n"));
    Connection c;
    c.up();
    Message resp;
    // Item 89 is not stored. The response was never filled, yet it comes back all zero because the
    // answer zeroes it first.
    ASSERT_EQ(c.read(89, &resp), QMI_NO_ERR);
    EXPECT_EQ(resp, Message{});
}

TEST(QmiCalls, HandlesArePlacesAndMessagesAreChecked) {
    qmi_sim::configure(store_with("item 88 01 02\n"));
    qmi_client_type client = 0;
    void* service = vs_get_service_object_internal_v01(1, 5, 2);
    // configure left no qmi handle open, so the port counts as not open.
    EXPECT_EQ(qmi_client_init("rmnet0", service, nullptr, nullptr, &client), QMI_PORT_NOT_OPEN_ERR)
        << "no client before qmi_init";
    Connection c;
    c.up();
    EXPECT_EQ(vs_get_service_object_internal_v01(1, 6, 2), nullptr);
    EXPECT_EQ(qmi_client_init("rmnet1", service, nullptr, nullptr, &client), QMI_PORT_NOT_OPEN_ERR);
    // &client passed as the service object is unknown, which gives QMI_INTERNAL_ERR before the
    // port is checked.
    EXPECT_EQ(qmi_client_init("rmnet0", &client, nullptr, nullptr, &client), QMI_INTERNAL_ERR);
    EXPECT_EQ(qmi_client_init("rmnet0", service, nullptr, nullptr, nullptr), QMI_INTERNAL_ERR);

    Message req = nv_read_request(88), resp;
    // Client 0 was never handed out, because client numbers start at 1001.
    EXPECT_EQ(qmi_client_send_msg_sync(0, 1, req.data(), 140, resp.data(), 140, 1000),
              QMI_INTERNAL_ERR);
    EXPECT_EQ(qmi_client_send_msg_sync(c.client, 2, req.data(), 140, resp.data(), 140, 1000),
              QMI_INTERNAL_ERR);
    EXPECT_EQ(qmi_client_send_msg_sync(c.client, 1, req.data(), 139, resp.data(), 140, 1000),
              QMI_INTERNAL_ERR);
    EXPECT_EQ(qmi_client_send_msg_sync(c.client, 1, req.data(), 140, resp.data(), 100, 1000),
              QMI_INTERNAL_ERR);
    EXPECT_EQ(qmi_client_send_msg_sync(c.client, 1, req.data(), 140, nullptr, 140, 1000),
              QMI_INTERNAL_ERR);

    EXPECT_EQ(qmi_client_release(c.client), QMI_NO_ERR);
    EXPECT_EQ(qmi_client_release(c.client), QMI_INTERNAL_ERR) << "released twice";
    EXPECT_EQ(qmi_client_send_msg_sync(c.client, 1, req.data(), 140, resp.data(), 140, 1000),
              QMI_INTERNAL_ERR)
        << "a released client";
    // -1 is what a failing qmi_init returns, never a handle.
    EXPECT_EQ(qmi_release(-1), QMI_INTERNAL_ERR);
    EXPECT_EQ(qmi_release(c.qmi), QMI_NO_ERR);
    EXPECT_EQ(qmi_release(c.qmi), QMI_INTERNAL_ERR);
}

TEST(QmiCalls, TheRecordShowsWhatTheRequestCarried) {
    qmi_sim::configure(store_with(""));
    Connection c;
    c.up();
    // 0x01020304 prints as 16909060, and byte 77 is the first non-zero byte after the item.
    Message req = nv_read_request(0x01020304), resp;
    req[77] = 1;
    // With an empty store the item is not stored, yet the call still returns 0.
    qmi_client_send_msg_sync(c.client, 1, req.data(), 140, resp.data(), 140, 500);
    EXPECT_EQ(qmi_sim::record().back(),
              "qmi_client_send_msg_sync(1001, 1, req(item 16909060, byte 77 set), 140, ptr, 140, "
              "500) -> 0");
}

}  // namespace
