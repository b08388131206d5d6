/*
 * Turns driver chat reports into stored session feed entries, and builds the welcome message sent
 * to a car once its client has loaded. The welcome text must fit two limits: the byte limit of
 * UDP::SendChat and a code point limit derived from the fetcher's send buffer. The driver's name
 * gets whatever budget the fixed text leaves. The public handlers take stateMutex themselves;
 * welcomeText runs under the lock of its caller.
 */
#include <spdlog/spdlog.h>

#include "ac/GameState.hpp"
#include "ac/GameStateSupport.hpp"
#include "ac/udp/Chat.hpp"
#include "ac/udp/ClientLoaded.hpp"
#include "ac/udp/PacketType.hpp"
#include "ac/udp/SendChat.hpp"
#include "model/SessionFeed.hpp"
#include "util/Util.hpp"

namespace Velmora::AC {

namespace {

// The fetcher's send buffer (1000 bytes) holds the chat request: 3 bytes of
// header and 4 per code unit must stay below it.
constexpr std::size_t SEND_BUFFER_BYTES = 1000;
// (1000 - 1 - 3) / 4 = 249 code points, and 249 * 4 + 3 = 999 bytes stays below the buffer.
constexpr std::size_t MAX_CHAT_CODE_POINTS = (SEND_BUFFER_BYTES - 1 - 3) / 4;

bool isContinuationByte(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0U) == 0x80U;
}

std::size_t countCodePoints(std::string_view text)
{
    std::size_t count = 0;
    for (const char c : text) {
        // Only lead bytes are counted, so a multi-byte character counts once.
        count += isContinuationByte(c) ? 0 : 1;
    }
    return count;
}

// At most `maxBytes` bytes and `maxCodePoints` code points, cut between characters.
std::string cutUtf8(std::string_view text, std::size_t maxBytes, std::size_t maxCodePoints)
{
    std::size_t count = 0;
    std::size_t end = 0;
    for (; end < text.size(); ++end) {
        // Because of the short-circuit, count++ runs only for lead bytes. The loop stops at the
        // lead byte of character maxCodePoints + 1: with a limit of 2, "aéb" stops at "b" and
        // keeps "aé".
        if (!isContinuationByte(text[end]) && count++ == maxCodePoints) {
            break;
        }
    }
    // The byte limit is applied afterwards, by Util::truncateUtf8, to the prefix already limited
    // in code points.
    return Util::truncateUtf8(text.substr(0, end), maxBytes);
}

} // namespace

void GameState::handleChat(DB::Connection& connection, const UDP::Chat& packet)
{
    std::lock_guard lock(stateMutex);
    // With chat display off, chat reports are dropped before anything is stored.
    if (!settings.showChat) {
        return;
    }
    // A chat from a free slot would be stored for nobody.
    if (!hasCarSlot(packet.carId, UDP::CHAT) || !acceptsCarReport(packet.carId, "chat")) {
        return;
    }
    const auto& slot = userStates[packet.carId];
    const Model::SessionFeed feed =
        Model::SessionFeed::saveUserChatDetail(connection, currentSession->session_id, slot.teamId, slot.user.user_id,
                                               Util::utf32toUtf8String(packet.message));
    leaderBoard.handleSessionFeed(feed);
}

void GameState::handleClientLoaded(DB::Connection& connection, const UDP::ClientLoaded& packet,
                                   RaceServerRequests& requests)
{
    std::lock_guard lock(stateMutex);
    // The welcome text is sent before the slot is marked loaded. The overload called next takes no
    // lock of its own, so it runs under this one.
    requests.sendChat(packet.carId, welcomeText(packet.carId));
    handleClientLoaded(connection, packet);
}

std::string GameState::welcomeText(std::size_t carId) const
{
    std::string link;
    const std::int64_t eventId = currentEvent ? currentEvent->event_id : 0;
    // A link needs both a configured base URL and a current event; an event id of 0 stands for no
    // event.
    if (!settings.liveBaseUrl.empty() && eventId != 0) {
        link = settings.liveBaseUrl + "/ac/event/" + std::to_string(eventId) + "/live";
    }
    // An unknown car id gives an empty name rather than reading past userStates.
    const std::string name = carId < userStates.size() ? userStates[carId].user.name : "";

    const std::string head = "Welcome ";
    std::string tail = " !\nAll your session activity in this server are tracked using Velmora\n";
    if (!link.empty()) {
        tail += "You can see live timing for this session by visiting " + link;
    }
    const std::size_t fixedBytes = head.size() + tail.size();
    const std::size_t fixedCodePoints = countCodePoints(head) + countCodePoints(tail);
    // The name gets exactly the bytes and code points the fixed text leaves, so the assembled
    // message fits both limits.
    if (fixedBytes <= UDP::SendChat::MAX_MESSAGE_BYTES && fixedCodePoints <= MAX_CHAT_CODE_POINTS) {
        return head +
               cutUtf8(name, UDP::SendChat::MAX_MESSAGE_BYTES - fixedBytes, MAX_CHAT_CODE_POINTS - fixedCodePoints) +
               tail;
    }
    // Only a very long link gets here: the end of the text gives way.
    return cutUtf8(head + tail, UDP::SendChat::MAX_MESSAGE_BYTES, MAX_CHAT_CODE_POINTS);
}

} // namespace Velmora::AC
