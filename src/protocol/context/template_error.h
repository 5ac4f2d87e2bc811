#pragma once
// Why a context's parameters disagree with the template they name. The
// texts are part of what peers and callers see ("template spoofing
// detected: " + message in invitation errors), so they are kept exactly.
//
// Header-only on purpose: error types of other components carry it unchanged
// without linking template validation.
#include <string>
#include <string_view>
#include <variant>

#include "protocol/params/template_id.h"

namespace qor::protocol::context::templates {

using params::TemplateId;

namespace template_error {

// Expected and actual are renderings, never the values themselves.
struct FieldMismatch {
  TemplateId template_id;
  std::string_view field;  // a field name of ContextParams
  std::string expected;
  std::string actual;
  bool operator==(const FieldMismatch&) const = default;
};
struct TtlRequired {
  TemplateId template_id;
  bool operator==(const TtlRequired&) const = default;
};
struct TtlForbidden {
  TemplateId template_id;
  bool operator==(const TtlForbidden&) const = default;
};
struct EconomicPolicyRequired {
  TemplateId template_id;
  bool operator==(const EconomicPolicyRequired&) const = default;
};
struct CostFieldRequired {
  TemplateId template_id;
  std::string_view field;  // "per_outlet_call" or "per_period"
  bool operator==(const CostFieldRequired&) const = default;
};
// Produced by parameter validation of the bindings, not by template validation.
struct ProjectionRequiresBroadcast {
  bool operator==(const ProjectionRequiresBroadcast&) const = default;
};

}  // namespace template_error

struct TemplateError : std::variant<template_error::FieldMismatch, template_error::TtlRequired,
                                    template_error::TtlForbidden, template_error::EconomicPolicyRequired,
                                    template_error::CostFieldRequired, template_error::ProjectionRequiresBroadcast> {
  using variant::variant;
  using FieldMismatch = template_error::FieldMismatch;
  using TtlRequired = template_error::TtlRequired;
  using TtlForbidden = template_error::TtlForbidden;
  using EconomicPolicyRequired = template_error::EconomicPolicyRequired;
  using CostFieldRequired = template_error::CostFieldRequired;
  using ProjectionRequiresBroadcast = template_error::ProjectionRequiresBroadcast;

  // Templates are named by variant name, never by "qor:template/..." text.
  std::string message() const {
    struct Text {
      static std::string name(TemplateId id) { return std::string(params::variant_name(id)); }
      std::string operator()(const FieldMismatch& e) const {
        return "template mismatch for " + name(e.template_id) + ": " + std::string(e.field) + " -- expected " +
               e.expected + ", got " + e.actual;
      }
      std::string operator()(const TtlRequired& e) const {
        return "template " + name(e.template_id) + " requires a TTL, but none was provided";
      }
      std::string operator()(const TtlForbidden& e) const {
        return "template " + name(e.template_id) + " forbids a TTL, but one was provided";
      }
      std::string operator()(const EconomicPolicyRequired& e) const {
        return "template " + name(e.template_id) + " requires an economic_policy, but none was provided";
      }
      std::string operator()(const CostFieldRequired& e) const {
        return "template " + name(e.template_id) + " requires " + std::string(e.field) +
               " to be set in economic_policy.cost_schedule";
      }
      std::string operator()(const ProjectionRequiresBroadcast&) const {
        return "projection_policy is only valid for Broadcast contexts, but mode is Encrypted";
      }
    };
    const variant& base = *this;
    return std::visit(Text{}, base);
  }
};

}  // namespace qor::protocol::context::templates
