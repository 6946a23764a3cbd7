#pragma once

int pick(long value);
int picked();
