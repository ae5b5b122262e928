#pragma once
// The pointer register: 32-bit handles for pointers, so that the 4-byte pointer
// fields of files laid out for a 32-bit machine can refer to objects of this 64-bit
// process. Handle 0 is null; 1 to kPointerRegisterSize - 1 are valid. Freed handles
// are handed out again first in, first out, before any new one.
//
// The register takes no lock: callers must not use it from two threads at once.

#include <cstdint>

constexpr uint32_t kPointerRegisterSize = 1000000;

// The next handle never handed out (starts at 1).
extern uint32_t gPointerRegisterBackIndex;

// Stores pointer under the handle in *handleField. A field that already holds a valid
// handle keeps it and its slot is overwritten (a freed handle held that way is in use
// again and leaves the free queue); otherwise the oldest freed handle, or a new one,
// is written to the field. Running out of handles is fatal.
void PointerRegister_Register(uint32_t* handleField, void* pointer);

// The pointer of a valid handle; null for 0 and values outside the valid range.
void* PointerRegister_Resolve(uint32_t handle);

// Gives a handle back for reuse (the slot keeps its pointer until then). Invalid values
// are ignored; a handle that is already free (or was never handed out) is reported
// and ignored, so one handle never reaches two users.
void PointerRegister_Free(uint32_t handle);

// Stores null in slot 0.
void PointerRegister_Reset();

// Forgets every handle: the table is emptied and handing out starts again at 1.
void PointerRegister_Clear();

// Number of handles waiting in the free queue.
uint32_t PointerRegister_FreeCount();
