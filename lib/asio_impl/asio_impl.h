#pragma once
// Link target `asio_impl` to use Boost.Asio or Beast anywhere in the tree.
