#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <mysql.h>

#include "db/ConnectionConfig.hpp"

namespace Velmora::Bench {

// One connection of MariaDB's own client library with nothing of the
// product's database layer around it: statements sent as text, results read
// and dropped. The floor the product's statements are measured against.
// One thread at a time; call mysql_library_init before opening connections
// on several threads at once.
class NativeClient {
public:
    // Connects to settings.database on the server the settings name.
    explicit NativeClient(const DB::ConnectionConfig& settings) : handle_(mysql_init(nullptr), &mysql_close)
    {
        if (!handle_) {
            throw std::runtime_error("mysql_init failed");
        }
        mysql_options(handle_.get(), MYSQL_SET_CHARSET_NAME, settings.charset.c_str());
        if (mysql_real_connect(handle_.get(), settings.host.c_str(), settings.user.c_str(),
                               settings.password.c_str(), settings.database.c_str(), settings.port, nullptr,
                               0) == nullptr) {
            throw std::runtime_error(std::string("cannot connect: ") + mysql_error(handle_.get()));
        }
    }

    // Runs one statement; its rows, if any, are received and dropped.
    void run(std::string_view sql)
    {
        send(sql);
        if (MYSQL_RES* result = mysql_store_result(handle_.get())) {
            mysql_free_result(result);
        } else if (mysql_field_count(handle_.get()) != 0) {
            fail(sql);
        }
    }

    // Runs one statement: every row of its result, fields as text ("NULL" for NULL).
    std::vector<std::vector<std::string>> rows(std::string_view sql)
    {
        send(sql);
        std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> result(mysql_store_result(handle_.get()),
                                                                         &mysql_free_result);
        if (!result && mysql_field_count(handle_.get()) != 0) {
            fail(sql);
        }
        std::vector<std::vector<std::string>> rows;
        const unsigned columns = result ? mysql_num_fields(result.get()) : 0;
        while (MYSQL_ROW row = result ? mysql_fetch_row(result.get()) : nullptr) {
            const unsigned long* lengths = mysql_fetch_lengths(result.get());
            auto& fields = rows.emplace_back();
            for (unsigned i = 0; i < columns; ++i) {
                fields.emplace_back(row[i] != nullptr ? std::string(row[i], lengths[i]) : "NULL");
            }
        }
        return rows;
    }

    std::int64_t lastInsertId() { return static_cast<std::int64_t>(mysql_insert_id(handle_.get())); }

private:
    void send(std::string_view sql)
    {
        if (mysql_real_query(handle_.get(), sql.data(), sql.size()) != 0) {
            fail(sql);
        }
    }

    [[noreturn]] void fail(std::string_view sql)
    {
        throw std::runtime_error(std::string("statement failed: ") + mysql_error(handle_.get()) + " (" +
                                 std::string(sql.substr(0, 200)) + ")");
    }

    std::unique_ptr<MYSQL, decltype(&mysql_close)> handle_;
};

} // namespace Velmora::Bench
