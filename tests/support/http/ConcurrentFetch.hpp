#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/http/HttpAnswer.hpp"

namespace Velmora::TestSupport {

// What is wrong with the answer to `target`; empty when it is right.
using AnswerCheck = std::function<std::string(const std::string& target, const HttpAnswer& answer)>;

// Asks the server at `port` for each of `targets` in turn, `rounds` times,
// from `clients` threads at once, each on a keep-alive connection of its
// own, and returns what went wrong: a request not answered within the
// client's deadline, or an answer `check` finds fault with. A client stops at
// its first fault. Empty when every request was answered right.
std::vector<std::string> fetchTogether(std::uint16_t port, const std::vector<std::string>& targets, int clients,
                                       int rounds, const AnswerCheck& check);

} // namespace Velmora::TestSupport
