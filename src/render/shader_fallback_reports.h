#pragma once
// The render context tells a material shader pair that falls back to the default material once
// per pair; a new shader table (or a test's own) starts with none told.

void ForgetReportedShaderFallbacks();
