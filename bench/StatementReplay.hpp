#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "NativeClient.hpp"
#include "util/TimeUtil.hpp"

namespace Velmora::Bench {

// Where the argument of `line` starts when the line starts a record of the
// general log file ("[time]\t[\t]<spaces><thread id> <command>\t<argument>"),
// with its thread id and command; npos for a line that goes on a statement.
inline std::size_t logRecord(const std::string& line, std::int64_t& thread, std::string& command)
{
    constexpr auto none = std::string::npos;
    const std::size_t tab = line.find('\t');
    const std::size_t id = tab == none ? none : line.find_first_not_of("\t ", tab);
    const std::size_t space = id == none ? none : line.find_first_not_of("0123456789", id);
    if (space == none || space == id || line[space] != ' ') {
        return none;
    }
    const std::size_t end = std::min(line.find('\t', space), line.size());
    command = line.substr(space + 1, end - space - 1);
    if (command.empty() ||
        command.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz ") != none) {
        return none;
    }
    thread = std::stoll(line.substr(id, space - id));
    return std::min(end + 1, line.size());
}

// The statements the connection with id `connectionId` sent while `work`
// ran, in order, exactly as the server received them: the server's general
// log is written to a file in its data folder meanwhile (a log table would
// turn a blob's bytes into text). The server must run on this machine.
inline std::vector<std::string> statementsSent(NativeClient& admin, std::int64_t connectionId,
                                               const std::function<void()>& work)
{
    const std::string name = "velmora-bench-statements.log";
    const std::filesystem::path file = std::filesystem::path(admin.rows("SELECT @@datadir").at(0).at(0)) / name;
    std::filesystem::remove(file);
    admin.run("SET GLOBAL log_output = 'FILE'");
    admin.run("SET GLOBAL general_log_file = '" + name + "'");
    admin.run("SET GLOBAL general_log = 1");
    work();
    admin.run("SET GLOBAL general_log = 0");
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> statements;
    bool ours = false;
    for (std::string line; std::getline(in, line);) {
        std::int64_t thread = 0;
        std::string command;
        const std::size_t argument = logRecord(line, thread, command);
        if (argument != std::string::npos) {
            ours = thread == connectionId && command == "Query";
            if (ours) {
                statements.push_back(line.substr(argument));
            }
        } else if (ours) {
            statements.back() += "\n" + line; // a statement of several lines goes on
        }
    }
    std::filesystem::remove(file);
    return statements;
}

// The statements of one unit of work (a completed lap, say) sent again by a
// bare client as the next unit would send them. Made from the statements of
// two units in a row: what is the same in both is sent as it is; an integer
// that differs moves on by the same step each time (a counter); the id the
// first unit's first INSERT got, where the second has its own, becomes the
// id the replayed INSERT gets; a quoted time that differs becomes the time
// of sending; any other differing text is sent as the second unit had it.
class StatementReplay {
public:
    StatementReplay(const std::vector<std::string>& first, const std::vector<std::string>& second,
                    std::int64_t firstKey, std::int64_t secondKey)
    {
        if (first.size() != second.size()) {
            throw std::runtime_error("two units of work sent " + std::to_string(first.size()) + " and " +
                                     std::to_string(second.size()) + " statements");
        }
        for (std::size_t s = 0; s < first.size(); ++s) {
            const auto a = piecesOf(first[s]);
            auto b = piecesOf(second[s]);
            if (a.size() != b.size()) {
                throw std::runtime_error("two units of work sent statements of another form: " +
                                         first[s].substr(0, 120));
            }
            for (std::size_t i = 0; i < a.size(); ++i) {
                b[i].rule = ruleFor(a[i], b[i], firstKey, secondKey);
                if (b[i].rule == Rule::STEP) {
                    b[i].step = std::stoll(b[i].text) - std::stoll(a[i].text);
                }
            }
            statements_.push_back(std::move(b));
        }
    }

    // Sends the next unit's statements.
    void run(NativeClient& client)
    {
        ++count_;
        std::int64_t key = 0;
        for (const auto& pieces : statements_) {
            std::string sql;
            for (const Piece& p : pieces) {
                switch (p.rule) {
                case Rule::KEEP: sql += p.text; break;
                case Rule::KEY: sql += std::to_string(key); break;
                case Rule::STEP: sql += std::to_string(std::stoll(p.text) + count_ * p.step); break;
                case Rule::NOW: sql += "'" + Util::formatSqlTimestamp(Util::currentSqlTimestamp()) + "'"; break;
                }
            }
            client.run(sql);
            if (key == 0) {
                key = client.lastInsertId();
            }
        }
    }

    std::size_t size() const { return statements_.size(); }

    // Statement `index` as the second unit sent it, quoted texts longer than 40 bytes shortened.
    std::string shown(std::size_t index) const
    {
        std::string text;
        for (const Piece& p : statements_.at(index)) {
            text += p.quoted && p.text.size() > 40 ? "'<" + std::to_string(p.text.size() - 2) + " bytes>'" : p.text;
        }
        return text;
    }

private:
    enum class Rule { KEEP, KEY, STEP, NOW };
    struct Piece {
        std::string text;
        bool quoted = false;
        bool integer = false;
        Rule rule = Rule::KEEP;
        std::int64_t step = 0;
    };

    // Quoted texts (backslash escapes inside), integers standing alone, and the text between.
    static std::vector<Piece> piecesOf(const std::string& sql)
    {
        std::vector<Piece> pieces;
        const auto word = [&](std::size_t i) {
            const auto c = static_cast<unsigned char>(i < sql.size() ? sql[i] : ' ');
            return std::isalnum(c) || c == '_' || c == '.';
        };
        const auto plain = [&](std::size_t from, std::size_t to) {
            if (pieces.empty() || pieces.back().quoted || pieces.back().integer) {
                pieces.emplace_back();
            }
            pieces.back().text.append(sql, from, to - from);
        };
        std::size_t i = 0;
        while (i < sql.size()) {
            std::size_t j = i + 1;
            if (sql[i] == '\'') {
                while (j < sql.size() && sql[j] != '\'') {
                    j += sql[j] == '\\' ? 2 : 1;
                }
                j = std::min(j + 1, sql.size());
                pieces.push_back({sql.substr(i, j - i), true});
            } else if (std::isdigit(static_cast<unsigned char>(sql[i])) && (i == 0 || !word(i - 1))) {
                while (word(j)) {
                    ++j;
                }
                const std::string token = sql.substr(i, j - i);
                if (token.find_first_not_of("0123456789") == std::string::npos) {
                    pieces.push_back({token, false, true});
                } else {
                    plain(i, j);
                }
            } else {
                plain(i, j);
            }
            i = j;
        }
        return pieces;
    }

    static Rule ruleFor(const Piece& a, const Piece& b, std::int64_t firstKey, std::int64_t secondKey)
    {
        if (a.quoted != b.quoted || a.integer != b.integer || (!a.quoted && !a.integer && a.text != b.text)) {
            throw std::runtime_error("two units of work sent statements of another form: " + a.text.substr(0, 120));
        }
        if (a.text == b.text) {
            return Rule::KEEP;
        }
        if (a.integer) {
            return std::stoll(a.text) == firstKey && std::stoll(b.text) == secondKey ? Rule::KEY : Rule::STEP;
        }
        static const std::regex time(R"('\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d+)?')");
        return std::regex_match(a.text, time) ? Rule::NOW : Rule::KEEP;
    }

    std::vector<std::vector<Piece>> statements_;
    std::int64_t count_ = 0;
};

} // namespace Velmora::Bench
