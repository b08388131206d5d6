#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "db/Assignments.hpp"
#include "db/Connection.hpp"
#include "db/Row.hpp"
#include "db/Select.hpp"

namespace Velmora::Model {

// Base of every database record. A record holds one row by value; a key of 0
// means "not stored yet". A record is built from its table descriptor
// (model/Tables.hpp) and the helpers below, for example:
//
//     void Car::save(DB::Connection& connection)
//     {
//         DB::Assignments<car_t> values;
//         values.set<car_t_::display_name>(display_name).set<car_t_::name>(name)
//             .set<car_t_::manufacturer>(manufacturer).set<car_t_::car_class>(car_class);
//         saveRow(connection, car_id, values);
//     }
//
//     void Car::refresh(DB::Connection& connection)
//     {
//         const auto row = selectByKey<car_t>(connection, car_id);
//         if (!row) {
//             return;
//         }
//         display_name = row->get<car_t_::display_name>(); // NULL gives ""
//         ...
//     }
//
// Finders use DB::Select<T> (equality conditions, order, limit); statements of
// other shapes use DB::Statement with DB::qualified<column>() and bind().
class ModelBase {
public:
    virtual ~ModelBase() = default;
    // Inserts (key 0) or updates the row in a transaction of its own (a
    // savepoint inside an open one, see runInTransaction). Never throws for a
    // database error: logs it at critical level and rolls back. Only a failing
    // rollback leaves it.
    virtual void save(DB::Connection& connection) = 0;
    // Reloads the fields from the stored row; database errors reach the caller.
    virtual void refresh(DB::Connection& connection) = 0;
    // The record as a JSON object (see JsonObjectWriter).
    virtual std::ostream& write(std::ostream& out) const = 0;
    // What write produces, ending with the newline after "}".
    std::string toString() const;

protected:
    ModelBase() = default;
    ModelBase(const ModelBase&) = default;
    ModelBase(ModelBase&&) = default;
    ModelBase& operator=(const ModelBase&) = default;
    ModelBase& operator=(ModelBase&&) = default;

public:
    // Runs `work` in a transaction of its own and commits it (run again when
    // the connection's retry policy waits out a lost connection). An exception
    // of the standard family is logged at critical level with its message
    // alone, the transaction rolled back, and false returned; an error of that
    // rollback leaves this function.
    // Inside an open transaction (several records saved as one, each on its
    // own), `work` gets a savepoint instead: its failure is logged the same
    // way and rolled back to the savepoint, leaving the rest of the
    // transaction; a lost connection leaves for the transaction's owner, who
    // runs it again or fails it whole. Keys that records took in there count
    // only once the owner committed. Since it may run more than once, `work`
    // keeps the rerun contract of DB::runTransaction (db/Transaction.hpp).
    static bool runInTransaction(DB::Connection& connection, const std::function<void()>& work);
    // The same for `work` that sends one statement that writes: inside an open
    // transaction it needs no savepoint, as the server undoes a statement it
    // refuses by itself and keeps the transaction (a refusal for now, such as
    // a deadlock, still leaves for the transaction's owner).
    static bool runOneStatement(DB::Connection& connection, const std::function<void()>& work);

protected:
    // How a record with key 0 is stored.
    enum class Insert {
        // Always as a new row.
        NEW_ROW,
        // A record the writers find by a natural key that the table keeps
        // unique (a driver's Steam id, a car's folder): when that row is stored
        // already (another writer stored it first, even at the same instant),
        // the record takes its key and writes nothing, so there is only ever
        // one row.
        OR_TAKE_STORED,
    };

    // The shared save: with key 0, inserts `insertValues` and, once the commit
    // succeeded, sets `key` to the generated id (a failed insert leaves it 0),
    // or to the stored row's as `insert` says; the insert marks its
    // transaction, so a COMMIT cut off with the connection is run again only
    // when it did not land. Otherwise updates the row of `key` with
    // `updateValues` (absolute values: writing them twice is harmless).
    template <typename T>
    static void saveRow(DB::Connection& connection, std::int64_t& key, const DB::Assignments<T>& insertValues,
                        const DB::Assignments<T>& updateValues, Insert insert = Insert::NEW_ROW)
    {
        const bool inserting = key == 0;
        std::int64_t generated = 0;
        const bool committed = runOneStatement(connection, [&] {
            if (inserting) {
                (insert == Insert::OR_TAKE_STORED ? insertValues.insertOrSelect() : insertValues.insert())
                    .execute(connection);
                generated = connection.lastInsertId();
                connection.markTransaction(insertValues.template findInserted<typename T::key>(generated));
            } else {
                updateValues.template updateWhere<typename T::key>(key).execute(connection);
            }
        });
        if (committed && inserting) {
            key = generated;
        }
    }

    template <typename T>
    static void saveRow(DB::Connection& connection, std::int64_t& key, const DB::Assignments<T>& values,
                        Insert insert = Insert::NEW_ROW)
    {
        saveRow(connection, key, values, values, insert);
    }

    // One record per row, in row order, each made by `fromRow`.
    template <typename T, typename FromRow>
    static auto recordsOf(const std::vector<DB::TableRow<T>>& rows, FromRow fromRow)
    {
        std::vector<decltype(fromRow(rows.front()))> records;
        records.reserve(rows.size());
        for (const auto& row : rows) {
            records.push_back(fromRow(row));
        }
        return records;
    }

    // The shared refresh lookup: the first row whose key is `key`; nothing (and
    // no statement sent) for key 0.
    template <typename T>
    static std::optional<DB::TableRow<T>> selectByKey(DB::Connection& connection, std::int64_t key)
    {
        if (key == 0) {
            return std::nullopt;
        }
        return DB::Select<T>().template where<typename T::key>(key).fetchFirst(connection);
    }
};

} // namespace Velmora::Model
