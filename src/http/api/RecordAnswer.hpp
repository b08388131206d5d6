#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "BaseSession.hpp"
#include "ControllerBase.hpp"
#include "Messages.hpp"
#include "util/JsonList.hpp"

// The two answers of the record routes: one record by its id, and a list of records.
namespace Velmora::HTTP::RecordAnswer {

// The record of that id as read from its row (the record's id defaults when
// there is none), under `key`.
template <typename Record>
void byId(BaseSession& session, const Request& request, std::int64_t id, std::string key)
{
    Record record(id);
    record.refresh(ControllerBase::getConnection());
    ControllerBase::responseOkRequest(session, request, std::move(key), record.toString());
}

// The records as a JSON list of their objects, under `key`.
template <typename Record>
void list(BaseSession& session, const Request& request, std::string key, const std::vector<Record>& records)
{
    ControllerBase::responseOkRequest(session, request, std::move(key), Util::toString(records));
}

} // namespace Velmora::HTTP::RecordAnswer
