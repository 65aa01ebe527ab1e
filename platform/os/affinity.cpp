/*
 * Pins the calling thread, and so the threads it creates later, to the lowest-numbered processor
 * its current affinity mask allows, putting the failing call's error text in the optional string.
 */
#include "platform/os/affinity.h"

#include <sched.h>

#include <cerrno>
#include <cstring>

namespace os {

bool PinToFirstProcessor(std::string* error) {
  cpu_set_t current;
  CPU_ZERO(&current);
  if (sched_getaffinity(0, sizeof current, &current) != 0) {
    if (error) *error = std::string("sched_getaffinity: ") + std::strerror(errno);
    return false;
  }
  // Scanning upward takes the lowest allowed processor: a mask of {2, 3} pins to 2.
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &current)) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) {
      if (error) *error = std::string("sched_setaffinity: ") + std::strerror(errno);
      return false;
    }
    return true;
  }
  if (error) *error = "no processor in the affinity mask";
  return false;
}

}  // namespace os
