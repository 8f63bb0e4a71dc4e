// A real ICE agent (libnice, controlling) checks our transport on 127.0.0.1:
// it validates our MESSAGE-INTEGRITY and FINGERPRINT and answers our checks.
#include <gtest/gtest.h>
#include <nice/agent.h>

#include <string.h>

#include "rtc_base/thread.h"
#include "transport/IceConnectionAsync.h"
#include "transport_support.h"

namespace {

using namespace std::chrono_literals;

// The libnice end of the connection. Its private main context is iterated by spin() and the
// destructor, so the callbacks run on the test thread and the fields need no lock.
struct NicePeer {
    GMainContext* context = nullptr;
    NiceAgent* agent = nullptr;
    guint stream = 0;
    bool gathered = false;
    NiceComponentState state = NICE_COMPONENT_STATE_DISCONNECTED;
    std::vector<std::string> received;

    static void onGathered(NiceAgent*, guint, gpointer self) { static_cast<NicePeer*>(self)->gathered = true; }
    static void onState(NiceAgent*, guint, guint, guint state, gpointer self) {
        static_cast<NicePeer*>(self)->state = static_cast<NiceComponentState>(state);
    }
    // The buffer has no terminator, so the length is passed on and zero bytes inside a datagram
    // survive.
    static void onRecv(NiceAgent*, guint, guint, guint len, gchar* buf, gpointer self) {
        static_cast<NicePeer*>(self)->received.emplace_back(buf, len);
    }

    NicePeer() {
        context = g_main_context_new();
        agent = nice_agent_new(context, NICE_COMPATIBILITY_RFC5245);
        // Our transport announces itself as the controlled side, so libnice has to be the
        // controlling one and nominate the pair. Without ICE-TCP the candidates are UDP, the only
        // transport the test uses.
        g_object_set(G_OBJECT(agent), "controlling-mode", TRUE, "ice-tcp", FALSE, "upnp", FALSE, NULL);
        NiceAddress local;
        nice_address_init(&local);
        nice_address_set_from_string(&local, "127.0.0.1");
        // With an address added by hand libnice gathers on that address instead of listing the
        // machine's interfaces.
        nice_agent_add_local_address(agent, &local);
        // The signals are connected before gathering starts, otherwise the one "done" signal could
        // be missed.
        g_signal_connect(G_OBJECT(agent), "candidate-gathering-done", G_CALLBACK(onGathered), this);
        g_signal_connect(G_OBJECT(agent), "component-state-changed", G_CALLBACK(onState), this);
        stream = nice_agent_add_stream(agent, 1);
        // libnice needs a receive callback attached even for the checks: it reads the component's
        // socket through this context.
        nice_agent_attach_recv(agent, stream, 1, context, onRecv, this);
    }
    ~NicePeer() {
        // The callback is detached first, so nothing can reach this object while the stream and
        // the agent go away.
        nice_agent_attach_recv(agent, stream, 1, context, nullptr, nullptr);
        nice_agent_remove_stream(agent, stream);
        g_object_unref(agent);
        // Sources still pending are run off before the context loses its last reference here.
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_context_unref(context);
    }
    // Runs the context until pred holds. The predicate is tested before the deadline, so a
    // condition that is already true succeeds with any timeout; one that is never true just keeps
    // libnice running for that long.
    template <class Pred>
    bool spin(Pred pred, std::chrono::milliseconds timeout) {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) return false;
            // FALSE makes the iteration non-blocking, so the deadline is looked at again after
            // each 5 ms sleep.
            while (g_main_context_iteration(context, FALSE)) {
            }
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
};

TEST(TransportE2E, LibniceCompletesChecksAgainstOurTransport) {
    auto thread = rtc::Thread::CreateWithSocketServer();
    thread->Start();
    EventRecorder events;
    auto transport = std::make_unique<IceConnectionAsync>(thread.get(), &events, false);

    NicePeer nice;
    ASSERT_TRUE(nice_agent_gather_candidates(nice.agent, nice.stream));
    ASSERT_TRUE(nice.spin([&] { return nice.gathered; }, 10s)) << "libnice gathered no candidates";
    gchar* ufrag = nullptr;
    gchar* pwd = nullptr;
    // The caller owns both returned strings, hence the copies and the g_free calls below.
    ASSERT_TRUE(nice_agent_get_local_credentials(nice.agent, nice.stream, &ufrag, &pwd));
    GSList* locals = nice_agent_get_local_candidates(nice.agent, nice.stream, 1);
    ASSERT_NE(locals, nullptr);
    NiceCandidate* first = static_cast<NiceCandidate*>(locals->data);
    // The port is copied out now because the candidate dies with the list.
    const guint nicePort = nice_address_get_port(&first->addr);
    const std::string niceUfrag = ufrag, nicePwd = pwd;
    g_slist_free_full(locals, reinterpret_cast<GDestroyNotify>(&nice_candidate_free));
    g_free(ufrag);
    g_free(pwd);

    ASSERT_TRUE(transport->start("127.0.0.1", static_cast<int>(nicePort), niceUfrag, nicePwd));
    ASSERT_TRUE(transport->connect());

    ASSERT_TRUE(nice_agent_set_remote_credentials(nice.agent, nice.stream, transport->getLocalUfrag().c_str(),
                                                  transport->getLocalPwd().c_str()));
    NiceCandidate* remote = nice_candidate_new(NICE_CANDIDATE_TYPE_HOST);
    remote->stream_id = nice.stream;
    remote->component_id = 1;
    remote->transport = NICE_CANDIDATE_TRANSPORT_UDP;
    remote->priority = 2122260223;
    strncpy(remote->foundation, "1", NICE_CANDIDATE_MAX_FOUNDATION - 1);
    nice_address_set_from_string(&remote->addr, "127.0.0.1");
    nice_address_set_port(&remote->addr, transport->getLocalPort());
    GSList* remotes = g_slist_append(nullptr, remote);
    // The result is the number of candidates accepted. The list stays ours and is freed next.
    ASSERT_EQ(nice_agent_set_remote_candidates(nice.agent, nice.stream, 1, remotes), 1);
    g_slist_free_full(remotes, reinterpret_cast<GDestroyNotify>(&nice_candidate_free));

    // Ready means that a nominated pair has succeeded, so libnice has accepted our answers. The
    // transport reports through its own events, which are therefore waited for separately.
    ASSERT_TRUE(nice.spin([&] { return nice.state == NICE_COMPONENT_STATE_READY; }, 10s))
        << "libnice state " << nice.state;
    ASSERT_TRUE(events.waitFor([&] { return events.connected == 1; }, 2s));
    EXPECT_EQ(transport->getState(), 2);

    // Media in both directions.
    const char media[] = "\x80\x60\x00\x01 media datagram";
    // sizeof counts the closing zero, so 20 bytes travel; the third byte is zero too, and strlen
    // would stop there.
    ASSERT_GT(nice_agent_send(nice.agent, nice.stream, 1, sizeof(media), media), 0);
    ASSERT_TRUE(events.waitFor([&] { return !events.data.empty(); }, 2s));
    EXPECT_EQ(events.data[0], std::string(media, sizeof(media)));
    const uint8_t reply[] = {0x80, 0x61, 0x00, 0x02, 'o', 'k'};
    EXPECT_EQ(transport->sendData(reply, sizeof(reply)), static_cast<int>(sizeof(reply)));
    ASSERT_TRUE(nice.spin([&] { return !nice.received.empty(); }, 5s));
    EXPECT_EQ(nice.received[0], std::string(reinterpret_cast<const char*>(reply), sizeof(reply)));

    // More checks (nice keeps checking) never report a second connect.
    nice.spin([] { return false; }, 300ms);
    EXPECT_EQ(events.get(events.connected), 1);
    EXPECT_EQ(events.get(events.connectFail) + events.get(events.disconnected), 0);

    // The transport uses the thread, so it is closed and destroyed before the thread stops.
    transport->close();
    transport.reset();
    thread->Stop();
}

}  // namespace
