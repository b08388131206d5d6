#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <stdexcept>

namespace Velmora::TestSupport {

// For the life of the object the calling thread is held to files' modes and
// groups as an ordinary user is, also when the tests run as root: it drops
// from its effective set the capabilities that let root past a mode
// (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH) and keep a folder's setgid bit when
// changing the mode of a folder whose group it is not in (CAP_FSETID), and
// takes them back at the end. Capabilities belong to a thread, so other
// threads keep theirs. For a user that holds none of them, nothing changes.
class OrdinaryUserRights {
public:
    OrdinaryUserRights()
    {
        if (::syscall(SYS_capget, &header_, saved_.data()) != 0) {
            throw std::runtime_error("capget failed");
        }
        std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> lowered = saved_;
        for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FSETID}) {
            lowered[CAP_TO_INDEX(capability)].effective &= ~CAP_TO_MASK(capability);
        }
        if (::syscall(SYS_capset, &header_, lowered.data()) != 0) {
            throw std::runtime_error("capset failed");
        }
    }
    ~OrdinaryUserRights() { ::syscall(SYS_capset, &header_, saved_.data()); }
    OrdinaryUserRights(const OrdinaryUserRights&) = delete;
    OrdinaryUserRights& operator=(const OrdinaryUserRights&) = delete;

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> saved_{};
};

} // namespace Velmora::TestSupport
