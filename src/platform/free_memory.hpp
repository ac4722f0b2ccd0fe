// Giving freed heap memory back to the system.
//
// A large block freed by one thread can stay with the allocator's area of the
// thread that allocated it, where another thread's long work cannot reuse it.
// Cannot fail its caller.
#pragma once

namespace qw::platform {

// Returns the heap's free pages to the system.
void return_free_memory();

}  // namespace qw::platform
