#pragma once

#include <string>

namespace Velmora::TestSupport {

class TestDatabase;

// How the server refuses a statement: its SQL state, error number (0: the
// state's own) and message.
struct Refusal {
    std::string sqlState = "45000";
    int errorNumber = 0;
    std::string message = "refused by the test";
};

// Makes the test database refuse statements as a server would, through a
// trigger named refuse_<name>: every `event` ("INSERT" or "UPDATE") on
// `table` fails with `refusal`. The trigger stays for the life of the
// database; several may watch one table.
void refuseAlways(const TestDatabase& database, const std::string& name, const std::string& event,
                  const std::string& table, const Refusal& refusal = {});

// The same refusal, but only of as many statements as refuseNext says (none
// at first). The count sits in a table that no rollback undoes, so it goes
// down through refusals that undo their transaction.
//
//     const CountedRefusal deadlock(database, "deadlock", "INSERT", "stint_lap", {"40001", 1213, "Deadlock"});
//     deadlock.refuseNext(2); // the next two inserts fail, the third goes in
class CountedRefusal {
public:
    CountedRefusal(const TestDatabase& database, const std::string& name, const std::string& event,
                   const std::string& table, const Refusal& refusal = {});

    void refuseNext(int count) const;
    // How many it has still to refuse.
    int remaining() const;

private:
    const TestDatabase& database_;
    std::string name_;
};

} // namespace Velmora::TestSupport
