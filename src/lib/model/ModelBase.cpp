#include "model/ModelBase.hpp"

#include <sstream>

#include <spdlog/spdlog.h>

namespace Velmora::Model {

std::string ModelBase::toString() const
{
    std::ostringstream out;
    write(out);
    return out.str();
}

bool ModelBase::runInTransaction(DB::Connection& connection, const std::function<void()>& work)
{
    try {
        connection.runTransaction(work);
        return true;
    } catch (const std::exception& e) {
        spdlog::critical("{}", e.what());
        if (connection.inTransaction()) {
            connection.rollback();
        }
        return false;
    }
}

} // namespace Velmora::Model
