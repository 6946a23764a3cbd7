#pragma once

int pick(int value);
