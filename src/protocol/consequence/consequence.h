#pragma once
// Everything about consequence rules: the records, their JSON forms, rule
// validation, evaluation for a member and enforcement.
#include "protocol/consequence/action.h"
#include "protocol/consequence/enforcement.h"
#include "protocol/consequence/evaluation.h"
#include "protocol/consequence/rule.h"
#include "protocol/consequence/rules_json.h"
#include "protocol/consequence/severity.h"
#include "protocol/consequence/validation.h"
