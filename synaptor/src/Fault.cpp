/*
 * Turns the SYNAPTOR_FAULT macro into the constant kFault, None by default.
 */
#include "Fault.h"

#ifndef SYNAPTOR_FAULT
#define SYNAPTOR_FAULT None
#endif

namespace synaptor {

const Fault kFault = Fault::SYNAPTOR_FAULT;

}  // namespace synaptor
