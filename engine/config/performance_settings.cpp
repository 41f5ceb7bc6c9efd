/*
 * Holds the one shared PerformanceSettings, starting from the struct's defaults.
 */
#include "engine/config/performance_settings.h"

PerformanceSettings g_performance;
