#include "app/jobs.h"
#include <gtest/gtest.h>
TEST(JobLoop, Empty) { sorvane::run_job_loop({}, {}, [](const QString&) {}, {}); }
