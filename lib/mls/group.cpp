#include "mls/group.h"

#include <algorithm>

#include "primitives/primitives.h"

namespace mls {

namespace tm = tree_math;

void GroupConfig::encode(tls::Writer& w) const {
  w.u32(ratchet.out_of_order_tolerance);
  w.u32(ratchet.maximum_forward_distance);
  w.u8(encrypt_handshake ? 1 : 0);
  w.u8(require_encrypted_handshake ? 1 : 0);
  w.u32(static_cast<std::uint32_t>(padding));
  w.u32(past_epochs);
  w.u8(ratchet_tree_extension ? 1 : 0);
}

GroupConfig GroupConfig::decode(tls::Reader& r) {
  GroupConfig c;
  c.ratchet.out_of_order_tolerance = r.u32();
  c.ratchet.maximum_forward_distance = r.u32();
  c.encrypt_handshake = r.u8() != 0;
  c.require_encrypted_handshake = r.u8() != 0;
  c.padding = r.u32();
  c.past_epochs = r.u32();
  c.ratchet_tree_extension = r.u8() != 0;
  return c;
}

// What is kept of an earlier epoch to read its late application messages.
struct PastEpoch {
  GroupContext context;
  SecretTree secret_tree;
  SecretBytes sender_data_secret;
  std::vector<Bytes> signature_keys;  // by leaf index, empty for blank leaves
};

struct GroupState {
  CipherSuite suite;
  GroupConfig config;
  GroupContext context;
  RatchetTree tree;
  TreePrivateKeys keys;
  SecretBytes signature_private_key;
  PreparedSigner signer;  // signature_private_key expanded on first use
  bool active = true;

  SecretBytes init_secret;
  SecretBytes sender_data_secret;
  SecretBytes exporter_secret;
  SecretBytes membership_key;
  SecretBytes epoch_authenticator;
  SecretTree secret_tree;
  Bytes confirmation_tag;
  Bytes interim_transcript_hash;

  std::vector<CachedProposal> proposals;
  std::map<Bytes, SecretBytes> pending_update_keys;  // our proposed leaf keys, by public key
  std::deque<PastEpoch> past;
  std::shared_ptr<GroupState> pending_commit;

  void install_epoch(EpochSecrets& s) {
    init_secret = std::move(s.init_secret);
    sender_data_secret = std::move(s.sender_data_secret);
    exporter_secret = std::move(s.exporter_secret);
    membership_key = std::move(s.membership_key);
    epoch_authenticator = std::move(s.epoch_authenticator);
    secret_tree = SecretTree(suite, s.encryption_secret.view(), tree.n_leaves(), config.ratchet);
  }

  // What an earlier epoch keeps, moved out of a state that is being replaced.
  PastEpoch take_archive() {
    PastEpoch p{std::move(context), std::move(secret_tree), std::move(sender_data_secret), {}};
    p.signature_keys.reserve(tree.n_leaves());
    for (LeafIndex i = 0; i < tree.n_leaves(); ++i) {
      const LeafNode* l = tree.leaf(i);
      p.signature_keys.push_back(l ? l->signature_key : Bytes{});
    }
    return p;
  }

  Result<const PreparedSigner*> prepared_signer() {
    if (signer.empty()) {
      MLS_ASSIGN(signer, PreparedSigner::from_private_key(signature_private_key.view()));
    }
    return &signer;
  }
};

namespace {

Bytes encode_context(const GroupContext& c) { return tls::encode(c); }

Result<void> check_proposal_supported(const Proposal& p) {
  switch (p.type()) {
    case proposal_type::add:
    case proposal_type::update:
    case proposal_type::remove:
      return {};
    default:
      return fail("proposal type " + std::to_string(p.type()) + " is not supported");
  }
}

// Checks the proposal list of a commit by `committer` and applies it to `tree`;
// returns the leaves added.
struct AppliedProposals {
  std::set<LeafIndex> added;
  std::vector<std::pair<LeafIndex, const KeyPackage*>> adds;
  bool path_required = false;
  bool removes_self = false;
};

Result<AppliedProposals> apply_proposals(const GroupState& st, RatchetTree& tree,
                                         const std::vector<std::pair<Proposal, LeafIndex>>& list, LeafIndex committer,
                                         std::optional<std::uint64_t> now) {
  AppliedProposals out;
  out.path_required = list.empty();
  std::set<LeafIndex> touched;
  std::set<Bytes> new_signature_keys;
  std::set<Bytes> new_init_keys;
  for (const auto& [p, sender] : list) {
    MLS_TRY(check_proposal_supported(p));
    if (const auto* u = std::get_if<Update>(&p.value)) {
      if (sender == committer) return fail("a committer must not commit its own update proposal");
      if (!tree.leaf(sender)) return fail("update proposal from a blank leaf");
      if (!touched.insert(sender).second) return fail("two proposals change the same leaf");
      MLS_TRY(validate_leaf_node(st.suite, tree, st.context, u->leaf_node, sender, LeafNodeSource::update, now));
      out.path_required = true;
    } else if (const auto* r = std::get_if<Remove>(&p.value)) {
      if (r->removed >= tree.n_leaves() || !tree.leaf(r->removed)) return fail("remove proposal names a blank leaf");
      if (r->removed == committer) return fail("a committer must not remove itself");
      if (!touched.insert(r->removed).second) return fail("two proposals change the same leaf");
      if (r->removed == st.keys.own_leaf) out.removes_self = true;
      out.path_required = true;
    } else if (const auto* a = std::get_if<Add>(&p.value)) {
      MLS_TRY(validate_key_package(st.suite, a->key_package, now));
      if (!new_signature_keys.insert(a->key_package.leaf_node.signature_key).second)
        return fail("two add proposals carry the same signature key");
      if (!new_init_keys.insert(a->key_package.init_key).second)
        return fail("two add proposals carry the same init key");
    }
  }
  // Updates, then removes, then adds.
  for (const auto& [p, sender] : list)
    if (const auto* u = std::get_if<Update>(&p.value)) tree.update_leaf(sender, u->leaf_node);
  for (const auto& [p, sender] : list)
    if (const auto* r = std::get_if<Remove>(&p.value)) {
      tree.remove_leaf(r->removed);
      tree.truncate();
    }
  for (const auto& [p, sender] : list)
    if (const auto* a = std::get_if<Add>(&p.value)) {
      // Checked against the tree as it will be, so duplicates of members are refused. Its
      // signature, source and lifetime were checked with the key package above.
      MLS_TRY(validate_leaf_node_in_group(tree, st.context, a->key_package.leaf_node, tree.n_leaves()));
      auto idx = tree.add_leaf(a->key_package.leaf_node);
      out.added.insert(idx);
      out.adds.emplace_back(idx, &a->key_package);
    }
  return out;
}

GroupContext next_context(const GroupState& st, const RatchetTree& tree) {
  GroupContext c = st.context;
  c.epoch = st.context.epoch + 1;
  c.tree_hash = tree.root_tree_hash(st.suite);
  return c;
}

Result<std::shared_ptr<GroupState>> finish_epoch(const GroupState& st, RatchetTree tree, TreePrivateKeys keys,
                                                 const AuthenticatedContent& ac, ByteView commit_secret,
                                                 bool verify_tag, EpochSecrets* secrets_out) {
  auto next = std::make_shared<GroupState>();
  next->suite = st.suite;
  next->config = st.config;
  next->signature_private_key = st.signature_private_key;
  next->signer = st.signer;
  next->tree = std::move(tree);
  next->keys = std::move(keys);
  next->keys.prune(next->tree);
  // Past epochs are attached when the commit is merged.
  next->context = next_context(st, next->tree);
  next->context.confirmed_transcript_hash =
      confirmed_transcript_hash(st.suite, st.interim_transcript_hash, ac.confirmed_transcript_hash_input());
  MLS_ASSIGN(auto secrets, KeySchedule::derive(st.suite, st.init_secret.view(), commit_secret, {},
                                               encode_context(next->context)));
  auto tag = st.suite.mac(secrets.confirmation_key.view(), next->context.confirmed_transcript_hash);
  if (verify_tag && !util::equal_constant_time(tag, ac.auth.confirmation_tag))
    return fail("confirmation tag is invalid");
  next->confirmation_tag = tag;
  next->interim_transcript_hash =
      interim_transcript_hash(st.suite, next->context.confirmed_transcript_hash, next->confirmation_tag);
  next->install_epoch(secrets);
  if (secrets_out) *secrets_out = std::move(secrets);
  return next;
}

}  // namespace

Group::Group() = default;
Group::~Group() = default;
Group::Group(Group&&) noexcept = default;
Group& Group::operator=(Group&&) noexcept = default;
Group::Group(std::unique_ptr<GroupState> state) : state_(std::move(state)) {}

const CipherSuite& Group::cipher_suite() const { return state_->suite; }
const Bytes& Group::group_id() const { return state_->context.group_id; }
std::uint64_t Group::epoch() const { return state_->context.epoch; }
LeafIndex Group::own_leaf() const { return state_->keys.own_leaf; }
const GroupContext& Group::group_context() const { return state_->context; }
const RatchetTree& Group::tree() const { return state_->tree; }
const GroupConfig& Group::config() const { return state_->config; }
bool Group::active() const { return state_->active; }
Bytes Group::epoch_authenticator() const { return state_->epoch_authenticator.expose_copy(); }
bool Group::has_pending_commit() const { return state_->pending_commit != nullptr; }
void Group::discard_pending_commit() { state_->pending_commit.reset(); }
void Group::clear_proposal_cache() { state_->proposals.clear(); }

std::vector<Member> Group::members() const {
  std::vector<Member> out;
  for (LeafIndex i = 0; i < state_->tree.n_leaves(); ++i)
    if (const LeafNode* l = state_->tree.leaf(i))
      out.push_back(Member{i, l->credential, l->encryption_key, l->signature_key, l});
  return out;
}

Result<SecretBytes> Group::export_secret(std::string_view label, ByteView context, std::size_t length) const {
  return KeySchedule::export_secret(state_->suite, state_->exporter_secret.view(), label, context, length);
}

Result<Group> Group::create(const CipherSuite& suite, Bytes group_id, Credential credential,
                            const SignatureKeyPair& signer, const LeafNodeOptions& options,
                            ExtensionList group_context_extensions, GroupConfig config) {
  auto st = std::make_unique<GroupState>();
  st->suite = suite;
  st->config = config;
  st->signature_private_key = signer.private_key;
  if (group_id.empty()) group_id = primitives::random_bytes(16);
  MLS_TRY(check_unique_extensions(group_context_extensions));

  auto enc = suite.generate_hpke_key_pair();
  LeafNode leaf;
  leaf.encryption_key = enc.public_key;
  leaf.signature_key = signer.public_key;
  leaf.credential = std::move(credential);
  leaf.capabilities = options.capabilities;
  leaf.leaf_node_source = LeafNodeSource::key_package;
  leaf.lifetime = options.lifetime;
  leaf.extensions = options.extensions;
  MLS_TRY(leaf.sign(suite, signer.private_key.view(), group_id, 0));
  st->tree = RatchetTree(leaf);
  st->keys.own_leaf = 0;
  st->keys.leaf_private_key = std::move(enc.private_key);

  st->context.cipher_suite = suite.id();
  st->context.group_id = std::move(group_id);
  st->context.epoch = 0;
  st->context.extensions = std::move(group_context_extensions);
  st->context.tree_hash = st->tree.root_tree_hash(suite);
  MLS_TRY(validate_leaf_node(suite, st->tree, st->context, leaf, 0, LeafNodeSource::key_package, std::nullopt));

  auto init = primitives::random_secret(suite.secret_size());
  Bytes zeros(suite.secret_size(), 0);
  MLS_ASSIGN(auto secrets, KeySchedule::derive(suite, init.view(), zeros, {}, encode_context(st->context)));
  st->confirmation_tag = suite.mac(secrets.confirmation_key.view(), st->context.confirmed_transcript_hash);
  st->interim_transcript_hash = interim_transcript_hash(suite, st->context.confirmed_transcript_hash, st->confirmation_tag);
  st->install_epoch(secrets);
  return Group(std::move(st));
}

Result<Group> Group::join(const Welcome& welcome, const KeyPackageBundle& bundle, std::optional<RatchetTree> tree,
                          GroupConfig config) {
  MLS_ASSIGN(auto suite, CipherSuite::from_id(welcome.cipher_suite));
  const auto& kp = bundle.key_package;
  if (kp.cipher_suite != welcome.cipher_suite) return fail("Welcome cipher suite differs from the key package's");
  auto ref = kp.ref(suite);
  const EncryptedGroupSecrets* mine = nullptr;
  for (const auto& s : welcome.secrets)
    if (s.new_member == ref) mine = &s;
  if (!mine) return fail("Welcome holds no secrets for this key package");
  MLS_ASSIGN(auto gs_bytes, suite.decrypt_with_label(bundle.init_private_key.view(), "Welcome",
                                                     welcome.encrypted_group_info, mine->encrypted_group_secrets));
  MLS_ASSIGN(auto secrets_in, tls::decode<GroupSecrets>(gs_bytes));
  util::secure_wipe(gs_bytes.data(), gs_bytes.size());
  if (!secrets_in.psks.empty()) return fail("Welcome requires pre-shared keys, which are not supported");

  MLS_ASSIGN(auto welcome_secret, KeySchedule::welcome_secret(suite, secrets_in.joiner_secret, {}));
  MLS_ASSIGN(auto kn, KeySchedule::welcome_key_nonce(suite, welcome_secret.view()));
  MLS_ASSIGN(auto gi_bytes, suite.aead_open(kn.first.view(), kn.second.view(), {}, welcome.encrypted_group_info));
  MLS_ASSIGN(auto info, tls::decode<GroupInfo>(gi_bytes));
  if (info.group_context.cipher_suite != welcome.cipher_suite) return fail("GroupInfo cipher suite differs");
  if (info.group_context.version != PROTOCOL_VERSION_MLS10) return fail("GroupInfo is not MLS 1.0");
  MLS_TRY(check_unique_extensions(info.extensions));

  if (!tree) {
    const Extension* ext = find_extension(info.extensions, extension_type::ratchet_tree);
    if (!ext) return fail("no ratchet tree given and none in the Welcome");
    MLS_ASSIGN(tree, decode_ratchet_tree(ext->extension_data));
  }
  if (tree->root_tree_hash(suite) != info.group_context.tree_hash) return fail("ratchet tree does not match the tree hash");
  MLS_TRY(validate_tree(suite, *tree, info.group_context.group_id));
  const LeafNode* signer = info.signer < tree->n_leaves() ? tree->leaf(info.signer) : nullptr;
  if (!signer) return fail("GroupInfo signer is not a member");
  if (!info.verify(suite, signer->signature_key)) return fail("GroupInfo signature is invalid");

  auto own = tree->find_leaf(kp.leaf_node);
  if (!own) return fail("own leaf node not found in the ratchet tree");

  auto st = std::make_unique<GroupState>();
  st->suite = suite;
  st->config = config;
  st->signature_private_key = bundle.signature_private_key;
  st->context = info.group_context;
  st->tree = std::move(*tree);
  st->keys.own_leaf = *own;
  st->keys.leaf_private_key = bundle.encryption_private_key;
  if (secrets_in.path_secret) {
    auto lca = tm::common_ancestor(tm::leaf_to_node(*own), tm::leaf_to_node(info.signer));
    auto fdp = st->tree.filtered_direct_path(info.signer);
    auto pos = std::find(fdp.begin(), fdp.end(), lca);
    if (pos == fdp.end()) return fail("Welcome path secret does not belong to the committer's path");
    MLS_TRY(st->keys.implant(suite, st->tree, fdp, static_cast<std::size_t>(pos - fdp.begin()), *secrets_in.path_secret));
  }
  MLS_TRY(st->keys.check_consistent(suite, st->tree));

  MLS_ASSIGN(auto secrets, KeySchedule::from_joiner(suite, secrets_in.joiner_secret, {}, encode_context(st->context)));
  auto tag = suite.mac(secrets.confirmation_key.view(), st->context.confirmed_transcript_hash);
  if (!util::equal_constant_time(tag, info.confirmation_tag)) return fail("GroupInfo confirmation tag is invalid");
  st->confirmation_tag = tag;
  st->interim_transcript_hash = interim_transcript_hash(suite, st->context.confirmed_transcript_hash, tag);
  st->install_epoch(secrets);
  return Group(std::move(st));
}

namespace {
Bytes key_package_storage_key(ByteView ref) { return util::concat({util::as_bytes("mls/key_package/"), ref}); }
}  // namespace

Result<void> store_key_package(Storage& storage, const CipherSuite& suite, const KeyPackageBundle& bundle) {
  SecretBytes value;
  tls::Writer w(value);
  bundle.key_package.encode(w);
  w.opaque(bundle.init_private_key.view());
  w.opaque(bundle.encryption_private_key.view());
  w.opaque(bundle.signature_private_key.view());
  return storage.put(key_package_storage_key(bundle.key_package.ref(suite)), value.view());
}

Result<Group> Group::join_from_storage(const Welcome& welcome, Storage& storage, GroupConfig config) {
  for (const auto& s : welcome.secrets) {
    auto key = key_package_storage_key(s.new_member);
    MLS_ASSIGN(auto value, storage.get(key));
    if (!value) continue;
    tls::Reader r(*value);
    KeyPackageBundle b;
    b.key_package = KeyPackage::decode(r);
    auto a = r.opaque();
    auto e = r.opaque();
    auto sg = r.opaque();
    b.init_private_key = SecretBytes::take(a);
    b.encryption_private_key = SecretBytes::take(e);
    b.signature_private_key = SecretBytes::take(sg);
    util::secure_wipe(value->data(), value->size());
    if (!r.ok()) return fail("stored key package is corrupt: " + r.error());
    MLS_ASSIGN(auto group, join(welcome, b, std::nullopt, config));
    // A key package is good for one join only.
    MLS_TRY(storage.remove(key));
    return group;
  }
  return fail("none of the Welcome's key packages is in storage");
}

namespace {
Result<MlsMessage> frame(GroupState& st, std::variant<Bytes, Proposal, Commit> body, ByteView aad,
                         bool handshake, AuthenticatedContent* out_ac = nullptr,
                         const std::function<Result<void>(AuthenticatedContent&)>& before_protect = nullptr) {
  FramedContent fc;
  fc.group_id = st.context.group_id;
  fc.epoch = st.context.epoch;
  fc.sender = Sender{SenderType::member, st.keys.own_leaf};
  fc.authenticated_data = Bytes(aad.begin(), aad.end());
  fc.content = std::move(body);
  WireFormat wf = (!handshake || st.config.encrypt_handshake) ? WireFormat::private_message : WireFormat::public_message;
  MLS_ASSIGN(const auto* signer, st.prepared_signer());
  MLS_ASSIGN(auto ac, sign_framed_content(st.suite, wf, std::move(fc), st.context, *signer));
  if (before_protect) MLS_TRY(before_protect(ac));
  MlsMessage m;
  if (wf == WireFormat::private_message) {
    MLS_ASSIGN(m.message, protect_private(st.suite, ac, st.secret_tree, st.sender_data_secret.view(), st.config.padding));
  } else {
    MLS_ASSIGN(m.message, protect_public(st.suite, ac, st.context, st.membership_key.view()));
  }
  if (out_ac) *out_ac = std::move(ac);
  return m;
}
}  // namespace

Result<MlsMessage> Group::encrypt_application(ByteView plaintext, ByteView authenticated_data) {
  if (!state_->active) return fail("group is no longer active");
  if (state_->pending_commit) return fail("a commit is pending; merge or discard it first");
  return frame(*state_, Bytes(plaintext.begin(), plaintext.end()), authenticated_data, false);
}

Result<MlsMessage> Group::propose(Proposal proposal, ByteView authenticated_data) {
  auto& st = *state_;
  if (!st.active) return fail("group is no longer active");
  MLS_TRY(check_proposal_supported(proposal));
  AuthenticatedContent ac;
  MLS_ASSIGN(auto m, frame(st, proposal, authenticated_data, true, &ac));
  st.proposals.push_back(CachedProposal{make_proposal_ref(st.suite, ac), std::move(proposal), st.keys.own_leaf});
  return m;
}

Result<MlsMessage> Group::propose_update(const LeafNodeOptions& options) {
  auto& st = *state_;
  const LeafNode* current = st.tree.leaf(st.keys.own_leaf);
  auto enc = st.suite.generate_hpke_key_pair();
  LeafNode leaf;
  leaf.encryption_key = enc.public_key;
  leaf.signature_key = current->signature_key;
  leaf.credential = current->credential;
  leaf.capabilities = options.capabilities;
  leaf.leaf_node_source = LeafNodeSource::update;
  leaf.extensions = options.extensions;
  MLS_TRY(leaf.sign(st.suite, st.signature_private_key.view(), st.context.group_id, st.keys.own_leaf));
  MLS_ASSIGN(auto m, propose(Proposal{Update{leaf}}));
  st.pending_update_keys[enc.public_key] = std::move(enc.private_key);
  return m;
}

namespace {
GroupInfo make_group_info(const GroupState& st) {
  GroupInfo gi;
  gi.group_context = st.context;
  if (st.config.ratchet_tree_extension)
    gi.extensions.push_back(Extension{extension_type::ratchet_tree, encode_ratchet_tree(st.tree)});
  gi.confirmation_tag = st.confirmation_tag;
  gi.signer = st.keys.own_leaf;
  (void)gi.sign(st.suite, st.signature_private_key.view());
  return gi;
}
}  // namespace

GroupInfo Group::group_info() const { return make_group_info(*state_); }

Result<CommitResult> Group::commit(const CommitOptions& options) {
  auto& st = *state_;
  if (!st.active) return fail("group is no longer active");
  const LeafIndex me = st.keys.own_leaf;
  Commit commit;
  std::vector<std::pair<Proposal, LeafIndex>> list;
  if (options.include_cached) {
    for (const auto& c : st.proposals) {
      // Our own update cannot be committed by ourselves; the path replaces it.
      if (c.sender == me && std::holds_alternative<Update>(c.proposal.value)) continue;
      commit.proposals.push_back(ProposalOrRef{c.ref});
      list.emplace_back(c.proposal, c.sender);
    }
  }
  for (const auto& p : options.proposals) {
    commit.proposals.push_back(ProposalOrRef{p});
    list.emplace_back(p, me);
  }
  RatchetTree tree = st.tree;
  MLS_ASSIGN(auto applied, apply_proposals(st, tree, list, me, std::nullopt));

  const LeafNode* current = tree.leaf(me);
  LeafNodeOptions leaf_options{current->capabilities, current->extensions, {}};
  if (options.leaf) leaf_options = *options.leaf;
  TreePrivateKeys keys = st.keys;
  GroupContext provisional;
  MLS_ASSIGN(auto gen, generate_update_path(st.suite, tree, keys, st.context.group_id, st.signature_private_key.view(),
                                            leaf_options, current->credential, applied.added,
                                            [&](const RatchetTree& t) -> Result<Bytes> {
                                              provisional = next_context(st, t);
                                              return encode_context(provisional);
                                            }));
  MLS_TRY(validate_leaf_node(st.suite, tree, st.context, gen.path.leaf_node, me, LeafNodeSource::commit, std::nullopt));
  commit.path = std::move(gen.path);

  std::shared_ptr<GroupState> next;
  EpochSecrets secrets;
  AuthenticatedContent ac;
  MLS_ASSIGN(auto message,
             frame(st, std::move(commit), {}, true, &ac, [&](AuthenticatedContent& a) -> Result<void> {
               MLS_ASSIGN(next, finish_epoch(st, std::move(tree), std::move(keys), a, gen.commit_secret.view(), false,
                                             &secrets));
               a.auth.confirmation_tag = next->confirmation_tag;
               return {};
             }));

  CommitResult result;
  result.commit = std::move(message);
  GroupInfo info = make_group_info(*next);
  if (!applied.adds.empty()) {
    Welcome welcome;
    welcome.cipher_suite = st.suite.id();
    MLS_ASSIGN(auto kn, KeySchedule::welcome_key_nonce(st.suite, secrets.welcome_secret.view()));
    MLS_ASSIGN(welcome.encrypted_group_info,
               st.suite.aead_seal(kn.first.view(), kn.second.view(), {}, tls::encode(info)));
    auto fdp = next->tree.filtered_direct_path(me);
    for (const auto& [idx, kp] : applied.adds) {
      GroupSecrets gs;
      gs.joiner_secret = secrets.joiner_secret.expose_copy();
      auto lca = tm::common_ancestor(tm::leaf_to_node(idx), tm::leaf_to_node(me));
      if (auto it = gen.path_secrets.find(lca); it != gen.path_secrets.end()) gs.path_secret = it->second.expose_copy();
      auto plain = tls::encode_secret(gs);
      EncryptedGroupSecrets egs;
      egs.new_member = kp->ref(st.suite);
      MLS_ASSIGN(egs.encrypted_group_secrets,
                 st.suite.encrypt_with_label(kp->init_key, "Welcome", welcome.encrypted_group_info, plain.view()));
      util::secure_wipe(gs.joiner_secret.data(), gs.joiner_secret.size());
      if (gs.path_secret) util::secure_wipe(gs.path_secret->data(), gs.path_secret->size());
      welcome.secrets.push_back(std::move(egs));
    }
    result.welcome = MlsMessage{PROTOCOL_VERSION_MLS10, std::move(welcome)};
  }
  result.group_info.message = std::move(info);
  next->active = !applied.removes_self;
  st.pending_commit = std::move(next);
  return result;
}

Result<void> Group::merge_pending_commit() {
  if (!state_->pending_commit) return fail("no commit is pending");
  // Built from this very state, it always follows it.
  bool removes_self = !state_->pending_commit->active;
  return merge_staged_commit(StagedCommit{std::move(state_->pending_commit), {}, removes_self});
}

Result<void> Group::merge_staged_commit(StagedCommit staged) {
  if (!staged.next) return fail("empty staged commit");
  if (staged.next->context.epoch != state_->context.epoch + 1 ||
      staged.next->context.group_id != state_->context.group_id)
    return fail("staged commit does not follow the current epoch");
  // The staged state is taken over when nothing else holds it, copied otherwise.
  auto next = staged.next.use_count() == 1 ? std::make_unique<GroupState>(std::move(*staged.next))
                                           : std::make_unique<GroupState>(*staged.next);
  staged.next.reset();
  auto previous = std::move(state_);
  next->past = std::move(previous->past);
  if (next->config.past_epochs > 0) next->past.push_back(previous->take_archive());
  while (next->past.size() > next->config.past_epochs) next->past.pop_front();
  next->pending_commit.reset();
  next->proposals.clear();
  next->pending_update_keys.clear();
  state_ = std::move(next);
  return {};
}

Result<ProcessedMessage> Group::process(const MlsMessage& message, std::optional<std::uint64_t> now) {
  auto& st = *state_;
  if (!st.active) return fail("group is no longer active");
  AuthenticatedContent ac;
  ProcessedMessage out;
  // The signature key of a member leaf, in the current tree or in a kept past epoch.
  auto sender_key = [&](const PastEpoch* past, LeafIndex leaf) -> Result<Bytes> {
    if (past) {
      if (leaf >= past->signature_keys.size() || past->signature_keys[leaf].empty())
        return fail("sender is not a group member");
      return past->signature_keys[leaf];
    }
    const LeafNode* node = leaf < st.tree.n_leaves() ? st.tree.leaf(leaf) : nullptr;
    if (!node) return fail("sender is not a group member");
    out.credential = node->credential;
    return node->signature_key;
  };
  auto authenticate = [&](const PastEpoch* past, const AuthenticatedContent& a) -> Result<void> {
    if (a.content.sender.sender_type != SenderType::member) return fail("sender is not a group member");
    MLS_ASSIGN(auto key, sender_key(past, a.content.sender.index));
    if (!verify_framed_content(st.suite, a, past ? past->context : st.context, key))
      return fail("message signature is invalid");
    return {};
  };
  if (const auto* pub = std::get_if<PublicMessage>(&message.message)) {
    if (st.config.require_encrypted_handshake) return fail("unencrypted handshake messages are refused");
    if (pub->content.group_id != st.context.group_id) return fail("message is for another group");
    if (pub->content.epoch != st.context.epoch) return fail("message is not for the current epoch");
    if (pub->content.sender.sender_type != SenderType::member) return fail("sender is not a group member");
    MLS_ASSIGN(ac, unprotect_public(st.suite, *pub, st.context, st.membership_key.view()));
    MLS_TRY(authenticate(nullptr, ac));
  } else if (const auto* priv = std::get_if<PrivateMessage>(&message.message)) {
    if (priv->group_id != st.context.group_id) return fail("message is for another group");
    // The sender's ratchet moves only for content whose signature verifies, so
    // a member cannot burn another member's keys with a forged generation.
    if (priv->epoch == st.context.epoch) {
      MLS_ASSIGN(ac, unprotect_private(st.suite, *priv, st.secret_tree, st.sender_data_secret.view(),
                                       [&](const AuthenticatedContent& a) { return authenticate(nullptr, a); }));
    } else {
      auto past = std::find_if(st.past.begin(), st.past.end(),
                               [&](const PastEpoch& p) { return p.context.epoch == priv->epoch; });
      if (past == st.past.end()) return fail("message is not for the current epoch");
      if (priv->content_type != ContentType::application)
        return fail("handshake message is not for the current epoch");
      const PastEpoch* kept = &*past;
      MLS_ASSIGN(ac, unprotect_private(st.suite, *priv, past->secret_tree, past->sender_data_secret.view(),
                                       [&](const AuthenticatedContent& a) { return authenticate(kept, a); }));
    }
  } else {
    return fail("not a group message");
  }

  const LeafIndex sender = ac.content.sender.index;
  out.epoch = ac.content.epoch;
  out.sender = sender;
  out.authenticated_data = ac.content.authenticated_data;

  if (auto* app = std::get_if<Bytes>(&ac.content.content)) {
    if (ac.wire_format != WireFormat::private_message) return fail("application data must be encrypted");
    out.content = ApplicationData{std::move(*app)};
    return out;
  }
  if (auto* p = std::get_if<Proposal>(&ac.content.content)) {
    MLS_TRY(check_proposal_supported(*p));
    if (const auto* u = std::get_if<Update>(&p->value))
      MLS_TRY(validate_leaf_node(st.suite, st.tree, st.context, u->leaf_node, sender, LeafNodeSource::update, now));
    if (const auto* a = std::get_if<Add>(&p->value)) MLS_TRY(validate_key_package(st.suite, a->key_package, now));
    if (const auto* r = std::get_if<Remove>(&p->value))
      if (r->removed >= st.tree.n_leaves() || !st.tree.leaf(r->removed)) return fail("remove proposal names a blank leaf");
    auto ref = make_proposal_ref(st.suite, ac);
    st.proposals.push_back(CachedProposal{ref, *p, sender});
    out.content = ReceivedProposal{*p, ref};
    return out;
  }

  const Commit& commit = std::get<Commit>(ac.content.content);
  if (sender == st.keys.own_leaf) return fail("own commit received; merge the pending commit instead");
  std::vector<std::pair<Proposal, LeafIndex>> list;
  for (const auto& por : commit.proposals) {
    if (const auto* p = std::get_if<Proposal>(&por.value)) {
      list.emplace_back(*p, sender);
    } else {
      const auto& ref = std::get<Bytes>(por.value);
      auto it = std::find_if(st.proposals.begin(), st.proposals.end(), [&](const auto& c) { return c.ref == ref; });
      if (it == st.proposals.end()) return fail("commit refers to an unknown proposal");
      list.emplace_back(it->proposal, it->sender);
    }
  }
  RatchetTree tree = st.tree;
  TreePrivateKeys keys = st.keys;
  MLS_ASSIGN(auto applied, apply_proposals(st, tree, list, sender, now));
  // Our own update taking effect: switch to the private key we kept for it.
  for (const auto& [p, from] : list)
    if (const auto* u = std::get_if<Update>(&p.value); u && from == st.keys.own_leaf) {
      auto it = st.pending_update_keys.find(u->leaf_node.encryption_key);
      if (it == st.pending_update_keys.end()) return fail("update of own leaf that we did not propose");
      keys.leaf_private_key = it->second;
      keys.path_keys.clear();
    }
  if (applied.path_required && !commit.path) return fail("commit lacks a required update path");
  Bytes zeros(st.suite.secret_size(), 0);
  SecretBytes commit_secret(zeros);
  if (commit.path && !applied.removes_self) {
    MLS_TRY(validate_leaf_node(st.suite, tree, st.context, commit.path->leaf_node, sender, LeafNodeSource::commit, now));
    MLS_TRY(merge_update_path(st.suite, tree, sender, *commit.path));
    auto provisional = next_context(st, tree);
    MLS_ASSIGN(auto decrypted, decrypt_update_path(st.suite, tree, keys, sender, *commit.path, applied.added,
                                                   encode_context(provisional)));
    commit_secret = std::move(decrypted.commit_secret);
  }
  if (applied.removes_self) {
    StagedCommit staged;
    staged.next = std::make_shared<GroupState>(st);
    staged.next->context.epoch += 1;
    staged.next->active = false;
    staged.next->pending_commit.reset();
    staged.removes_self = true;
    for (auto& [p, from] : list) staged.proposals.push_back(p);
    out.content = std::move(staged);
    return out;
  }
  MLS_ASSIGN(auto next, finish_epoch(st, std::move(tree), std::move(keys), ac, commit_secret.view(), true, nullptr));
  StagedCommit staged;
  staged.next = std::move(next);
  for (auto& [p, from] : list) staged.proposals.push_back(p);
  out.content = std::move(staged);
  return out;
}

namespace {
void encode_past(tls::Writer& w, const PastEpoch& p) {
  p.context.encode(w);
  p.secret_tree.encode(w);
  w.opaque(p.sender_data_secret.view());
  w.vector([&](tls::Writer& inner) {
    for (const auto& k : p.signature_keys) inner.opaque(k);
  });
}

SecretBytes read_secret(tls::Reader& r) {
  auto b = r.opaque();
  return SecretBytes::take(b);
}

void encode_state(tls::Writer& w, const GroupState& st) {
  w.u16(st.suite.id());
  st.config.encode(w);
  st.context.encode(w);
  st.tree.encode(w);
  st.keys.encode(w);
  w.opaque(st.signature_private_key.view());
  w.u8(st.active ? 1 : 0);
  for (const auto* s : {&st.init_secret, &st.sender_data_secret, &st.exporter_secret, &st.membership_key,
                        &st.epoch_authenticator})
    w.opaque(s->view());
  st.secret_tree.encode(w);
  w.opaque(st.confirmation_tag);
  w.opaque(st.interim_transcript_hash);
  w.vector([&](tls::Writer& inner) {
    for (const auto& c : st.proposals) {
      inner.opaque(c.ref);
      c.proposal.encode(inner);
      inner.u32(c.sender);
    }
  });
  w.vector([&](tls::Writer& inner) {
    for (const auto& [pub, priv] : st.pending_update_keys) {
      inner.opaque(pub);
      inner.opaque(priv.view());
    }
  });
  w.vector([&](tls::Writer& inner) {
    for (const auto& p : st.past) encode_past(inner, p);
  });
}
}  // namespace

SecretBytes Group::serialize() const {
  SecretBytes out;
  tls::Writer w(out);
  encode_state(w, *state_);
  return out;
}

Result<Group> Group::deserialize(ByteView data) {
  tls::Reader r(data);
  auto st = std::make_unique<GroupState>();
  MLS_ASSIGN(st->suite, CipherSuite::from_id(r.u16()));
  st->config = GroupConfig::decode(r);
  st->context = GroupContext::decode(r);
  st->tree = RatchetTree::decode(r);
  st->keys = TreePrivateKeys::decode(r);
  st->signature_private_key = read_secret(r);
  st->active = r.u8() != 0;
  for (auto* s : {&st->init_secret, &st->sender_data_secret, &st->exporter_secret, &st->membership_key,
                  &st->epoch_authenticator})
    *s = read_secret(r);
  st->secret_tree = SecretTree::decode(r, st->suite, st->config.ratchet);
  st->confirmation_tag = r.opaque();
  st->interim_transcript_hash = r.opaque();
  r.each([&](tls::Reader& body) {
    CachedProposal c;
    c.ref = body.opaque();
    c.proposal = Proposal::decode(body);
    c.sender = body.u32();
    st->proposals.push_back(std::move(c));
  });
  r.each([&](tls::Reader& body) {
    auto pub = body.opaque();
    st->pending_update_keys[pub] = read_secret(body);
  });
  r.each([&](tls::Reader& body) {
    PastEpoch p;
    p.context = GroupContext::decode(body);
    p.secret_tree = SecretTree::decode(body, st->suite, st->config.ratchet);
    p.sender_data_secret = read_secret(body);
    body.each([&](tls::Reader& keys) { p.signature_keys.push_back(keys.opaque()); });
    st->past.push_back(std::move(p));
  });
  if (auto done = r.finish(); !done) return fail("group state is corrupt: " + done.error());
  if (st->tree.n_leaves() != st->secret_tree.n_leaves() || !st->tree.leaf(st->keys.own_leaf))
    return fail("group state is inconsistent");
  return Group(std::move(st));
}

Bytes Group::storage_key(ByteView group_id) { return util::concat({util::as_bytes("mls/group/"), group_id}); }

Result<void> Group::save(Storage& storage) const {
  auto bytes = serialize();
  return storage.put(storage_key(group_id()), bytes.view());
}

Result<Group> Group::load(const Storage& storage, ByteView group_id) {
  MLS_ASSIGN(auto value, storage.get(storage_key(group_id)));
  if (!value) return fail("no stored state for this group");
  auto g = deserialize(*value);
  util::secure_wipe(value->data(), value->size());
  return g;
}

std::optional<Bytes> Group::signature_key_at(std::uint64_t epoch, LeafIndex leaf) const {
  const auto& st = *state_;
  if (epoch == st.context.epoch) {
    const LeafNode* l = leaf < st.tree.n_leaves() ? st.tree.leaf(leaf) : nullptr;
    if (!l) return std::nullopt;
    return l->signature_key;
  }
  for (const auto& p : st.past)
    if (p.context.epoch == epoch) {
      if (leaf >= p.signature_keys.size() || p.signature_keys[leaf].empty()) return std::nullopt;
      return p.signature_keys[leaf];
    }
  return std::nullopt;
}

const RatchetTree* staged_tree(const StagedCommit& staged) { return staged.next ? &staged.next->tree : nullptr; }

}  // namespace mls
