// The compass computation library: every QRSC_ operation and the shared
// types. Include this, or only the header of the family you use.
#pragma once

#include "compass/angles.h"
#include "compass/decomposition.h"
#include "compass/direction.h"
#include "compass/fixed_point.h"
#include "compass/fluctuation.h"
#include "compass/layout.h"
#include "compass/loop_timing.h"
#include "compass/normalisation.h"
#include "compass/offset_estimator.h"
#include "compass/sphere_fit.h"
#include "compass/tables.h"
#include "compass/types.h"
#include "compass/vector_list.h"
#include "compass/version.h"
#include "compass/yaw_filter.h"
